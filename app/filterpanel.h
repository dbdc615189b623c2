#pragma once
// The processing panel's filter controls as data: each slider stands for one parameter of one
// filter descriptor, each button starts one procedure, and each row keeps the control's place
// in the panel. The window builds the controls from these tables, reads a filter's arguments
// through them (the descriptor's defaults with the sliders' values in place) and sets the
// sliders back to the descriptor's defaults on a reset.
//
// Adding a filter to the panel: its procedure's row in processingthread.cpp, and here its
// sliders' and its button's rows with their places.
#include <QPoint>
#include <QRect>

#include <span>

#include "app/processingthread.h"

class QLabel;
class QPushButton;
class QSlider;
class TForm1;
class TObject;

struct TPanelSlider {
  const char* Name;            // the control's object name
  QSlider* TForm1::*Control;   // the window's member that holds it, or null
  QLabel* TForm1::*Label;      // the member of the label above it, or null
  const char* Caption;         // the label's text
  QPoint LabelPos;
  QRect Geometry;
  int Min, Max;                // the slider's positions
  double Scale;                // the parameter's value is the position times Scale
  const char* Filter;          // the descriptor's name
  int Param;                   // the parameter's index in it
  TImageProcessProcedure Procedure;  // previewed while the slider moves
  // The window's handler of a change, or null for the generic one (a preview of Procedure
  // while ARunTheThread is set).
  void (TForm1::*Change)(TObject* Sender);
  // Shown only while the panel has room for it under the fixed controls (a window taller than
  // designed).
  bool Extra;
};

struct TPanelButton {
  const char* Name;
  QPushButton* TForm1::*Control;
  QRect Geometry;
  const char* Caption;
  const char* Hint;
  bool ShowHint;
  bool HasImage;               // with the "Apply" image
  bool Apply;                  // to the full image, else a preview on the card
  TImageProcessProcedure Procedure;
  // The window's handler of a click, or null for the generic one (a job of Procedure).
  void (TForm1::*Click)(TObject* Sender);
  bool Extra;
};

std::span<const TPanelSlider> PanelSliders();
std::span<const TPanelButton> PanelButtons();

// The extra rows end above this line; they are shown while Reset1 (top 279 at the design
// height, moving with the panel's height) stays below it.
inline constexpr int kPanelExtraBottom = 316;
