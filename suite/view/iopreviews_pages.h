#pragma once
// The pages of the save options dialog, one object per page: its controls, how they are filled
// from the parameters being edited, how a change sets the parameters, and what the page's
// preview shows. The seven pages the dialog has always had are laid out by hand (their
// controls are the form's published fields); a format whose declaration names a page of its
// own without a hand-made one gets a page built from its declared save options.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "suite/io/formats.h"
#include "suite/io/iopreviews_link.h"

class QLineEdit;
class QSlider;
class QWidget;
class TfIOPreviews;

class TVXOptionsPage {
public:
  // code: the format OK and Apply write into Params (a save by name still follows the name).
  TVXOptionsPage(TfIOPreviews& form, TPreviewParam member, std::string title, TIOFileType code);
  virtual ~TVXOptionsPage() = default;
  TVXOptionsPage(const TVXOptionsPage&) = delete;
  TVXOptionsPage& operator=(const TVXOptionsPage&) = delete;

  TPreviewParam Member() const { return fMember; }
  const std::string& Title() const { return fTitle; }
  TIOFileType Code() const { return fCode; }
  // The declaration of the format encoded for the preview; null for a format named only.
  const TVXFormat* Format() const { return FindFormat(fCode); }
  QWidget* Widget() const { return fWidget; }

  // Makes the controls on widget (the page of the page control).
  void Build(QWidget* widget);
  // The controls from p.
  virtual void Fill(const TIOParams& p) = 0;
  // p (and the pixel format the options imply, vxNull: no change) from the controls; what says
  // which control changed, for pages whose choices hold each other in check.
  virtual void Read(TIOParams& p, TVXPixelFormat& pf, int what) = 0;
  // The values the page edits, as text: a change that leaves it equal altered nothing.
  virtual std::string Signature(const TIOParams& p) const = 0;
  // Simplified mode hides the further controls (the form's list); a page moves what it must.
  virtual void ApplyMode(bool /*simplified*/) {}
  // A lossless page's preview: whether it is reduced to the colours p implies (bits of 8 or
  // fewer), and whether it shows 8-bit grey instead.
  virtual bool ReducesColours(const TIOParams& /*p*/) const;
  virtual bool PreviewsAsGrey(const TIOParams& /*p*/) const { return false; }
  // Whether two colours are shown as black and white pixels (else as a palette of two).
  virtual bool TwoColoursAsBits() const { return true; }

protected:
  virtual void BuildControls(QWidget* page) = 0;
  // "Original size:" and "Compressed size:" with their values at y.
  void AddSizeLabels(int y);
  // A typed number moves the track bar (fallback when it is not one), the track bar shows its
  // value in the edit; either is a change of the page.
  void LinkEditAndTrackBar(QLineEdit* edit, QSlider* bar, int fallback);
  // A control of the page changed (what as for Read).
  void Changed(int what = 3);
  // Controls hidden in simplified mode.
  void Further(std::initializer_list<QWidget*> controls);

  TfIOPreviews& f;

private:
  TPreviewParam fMember;
  std::string fTitle;
  TIOFileType fCode;
  QWidget* fWidget = nullptr;
};

// A page made from a format's declared save options (those not left off the page): a drop-down
// list for each enumeration, an edit with a track bar for an integer of a short range, an edit
// for any other number, one row each under the format's name, the sizes below them.
class TVXDeclaredPage final : public TVXOptionsPage {
public:
  TVXDeclaredPage(TfIOPreviews& form, TPreviewParam member, const TVXFormat& format);
  void Fill(const TIOParams& p) override;
  void Read(TIOParams& p, TVXPixelFormat& pf, int what) override;
  std::string Signature(const TIOParams& p) const override;
  // The control of each option on the page, in the declaration's order (for the owner and for
  // tests), and those options.
  const std::vector<QWidget*>& Controls() const { return fControls; }
  const std::vector<const TVXSaveOption*>& Options() const { return fOptions; }

protected:
  void BuildControls(QWidget* page) override;

private:
  const TVXFormat& fFormat;
  std::vector<const TVXSaveOption*> fOptions;
  std::vector<QWidget*> fControls;
  std::vector<QSlider*> fBars;  // beside the integer edits, null elsewhere
};

// The dialog's pages in the order of its page control: the hand-made ones, then a declared page
// for every format whose declaration names a page that has none.
std::vector<std::unique_ptr<TVXOptionsPage>> VXOptionsPages(TfIOPreviews& form);
