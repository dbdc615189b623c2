/*
 * Holds the rows from which the main window builds the filter controls of its processing panel.
 * The window walks both tables once at construction, and later pairs row i with the i-th control
 * it made to read arguments, reset sliders and show or hide the extra rows. Rows that name a
 * handler go through it, while the others start their job from the row's own fields.
 */
#include "app/filterpanel.h"

#include "app/mainwindow.h"

std::span<const TPanelSlider> PanelSliders() {
  // Static because the window's signal handlers keep references to these rows. A slider's integer
  // position times its scale is the parameter's value, so Gamma's 10 to 300 at 0.01 spans 0.1 to
  // 3. Gamma and Saturation fill parameters 0 and 1 of one filter, so moving either previews both.
  static const TPanelSlider kSliders[] = {
      {"TintTrackBar1", &TForm1::TintTrackBar1, &TForm1::Label2, "Tint", {7, 7}, {7, 22, 190, 27}, 0, 255, 1,
       "tint", 0, epTint, &TForm1::TintTrackBar1Change, false},
      {"ContrastTrackBar1", &TForm1::ContrastTrackBar1, &TForm1::Label3, "Contrast", {7, 64}, {7, 79, 190, 27}, -100,
       100, 1, "contrast", 0, epContrast, &TForm1::ContrastTrackBar1Change, false},
      {"BrightnessTrackBar1", &TForm1::BrightnessTrackBar1, &TForm1::Label4, "Btightness", {7, 120},
       {7, 136, 190, 27}, -255, 255, 1, "brightness", 0, epBrightness, &TForm1::BrightnessTrackBar1Change, false},
      {"GammaTrackBar1", nullptr, nullptr, "Gamma", {7, 270}, {7, 285, 92, 27}, 10, 300, 0.01, "gamma", 0,
       epGammaSaturation, nullptr, true},
      {"SaturationTrackBar1", nullptr, nullptr, "Saturation", {105, 270}, {105, 285, 92, 27}, -100, 100, 1, "gamma",
       1, epGammaSaturation, nullptr, true},
  };
  return kSliders;
}

std::span<const TPanelButton> PanelButtons() {
  // Where a row names a click handler, that handler passes its own procedure to the job, so
  // changing the procedure here alone does not alter the click. Tops within 5 pixels count as one
  // line for the tab order, as with 237 and 238.
  static const TPanelButton kButtons[] = {
      {"ApplyTint1", &TForm1::ApplyTint1, {203, 21, 75, 25}, "Apply", "Apply tint change to the full image", true,
       true, true, epTint, &TForm1::ApplyTint1Click, false},
      {"ApplyContrast1", &TForm1::ApplyContrast1, {203, 79, 75, 25}, "Apply",
       "Apply contrast change to the full image", true, true, true, epContrast, &TForm1::ApplyContrast1Click, false},
      {"ApplyBrightness1", &TForm1::ApplyBrightness1, {203, 134, 75, 25}, "Apply",
       "Apply brightness change to the full image", true, true, true, epBrightness, &TForm1::ApplyBrightness1Click, false},
      {"AutoEnhabce1", &TForm1::AutoEnhabce1, {12, 175, 106, 25}, "AutoEnhance 1", "AutoEnhance 1", false, false,
       false, epAutoEnhance1, &TForm1::AutoEnhabce1Click, false},
      {"ApplyAutoEnhance1", &TForm1::ApplyAutoEnhance1, {124, 175, 75, 25}, "Apply",
       "Apply autoenhance 1 change to the full image", true, true, true, epAutoEnhance1, &TForm1::ApplyAutoEnhance1Click, false},
      {"AutoEnhance2", &TForm1::AutoEnhance2, {12, 206, 106, 25}, "AutoEnhance 2", "AutoEnhance 2", false, false,
       false, epAutoEnhance2, &TForm1::AutoEnhance2Click, false},
      {"ApplyAutoEnhance2", &TForm1::ApplyAutoEnhance2, {124, 206, 75, 25}, "Apply",
       "Apply autoenhance 2 change to the full image", true, true, true, epAutoEnhance2, &TForm1::ApplyAutoEnhance2Click, false},
      {"AutoEnhance3", &TForm1::AutoEnhance3, {12, 237, 106, 25}, "AutoEnhance 3", "AutoEnhance 3", false, false,
       false, epAutoEnhance3, &TForm1::AutoEnhance3Click, false},
      {"ApplyAutoEnhance3", &TForm1::ApplyAutoEnhance3, {124, 238, 75, 25}, "Apply",
       "Apply autoenhance 3 change to the full image", true, true, true, epAutoEnhance3, &TForm1::ApplyAutoEnhance3Click, false},
      {"ApplyGamma1", nullptr, {203, 285, 75, 25}, "Apply", "Apply gamma and saturation to the full image", true, true,
       true, epGammaSaturation, nullptr, true},
  };
  return kButtons;
}
