// A save options page made from a format's declared save options.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <cmath>
#include <sstream>

#include "suite/view/iopreviews.h"
#include "suite/view/iopreviews_pages.h"

namespace {

// An integer of at most this many steps gets a track bar beside its edit.
constexpr double kTrackBarSteps = 1000;

// Steps are counted as Max - Min, so a range of 0 to 1000 still gets a bar and 0 to 1001 does not.
bool HasTrackBar(const TVXParam& p) { return p.Integer && !p.IsEnumeration() && p.Max - p.Min <= kTrackBarSteps; }

}  // namespace

// fOptions points into format.SaveOptions, so the format must outlive the page and that list must
// not change meanwhile.
TVXDeclaredPage::TVXDeclaredPage(TfIOPreviews& form, TPreviewParam member, const TVXFormat& format)
    : TVXOptionsPage(form, member, format.Name, format.FileType), fFormat(format) {
  for (const TVXSaveOption& o : format.SaveOptions)
    if (!o.OffPage) fOptions.push_back(&o);
}

// Lays out one row per option, 28 pixels apart. fControls and fBars get one entry for each entry
// of fOptions, at the same index, which is how Fill and Read pair them.
void TVXDeclaredPage::BuildControls(QWidget* page) {
  int y = 8;
  for (const TVXSaveOption* option : fOptions) {
    const TVXSaveOption& o = *option;
    const TVXParam& p = o.Param;
    const std::string_view text = o.PageLabel.empty() ? o.Summary : o.PageLabel;
    auto* label = new QLabel(QString::fromUtf8(text.data(), int(text.size())) + ":", page);
    label->setGeometry(8, y + 2, 100, 18);
    label->setToolTip(QString::fromUtf8(p.Name.data(), int(p.Name.size())));
    QSlider* bar = nullptr;
    QWidget* control = nullptr;
    if (p.IsEnumeration()) {
      auto* c = new QComboBox(page);
      // The values the option offers, each with its value (the list may skip some).
      for (std::size_t i = 0; i < p.Choices.size(); ++i)
        if (p.Offers(i)) c->addItem(QString::fromUtf8(p.Choices[i].data(), int(p.Choices[i].size())), int(i));
      c->setEditable(false);  // a drop-down list
      c->setGeometry(110, y, 100, 22);
      // Connected after the items are in, because adding the first item already changes the
      // current index.
      QObject::connect(c, &QComboBox::currentIndexChanged, &f, [this] { Changed(); });
      control = c;
    } else {
      auto* e = new QLineEdit(page);
      e->setGeometry(110, y, HasTrackBar(p) ? 40 : 80, 22);
      control = e;
      if (HasTrackBar(p)) {
        bar = new QSlider(Qt::Horizontal, page);
        bar->setRange(int(p.Min), int(p.Max));
        bar->setGeometry(154, y - 2, 156, 28);
        LinkEditAndTrackBar(e, bar, int(p.Default));
      } else {
        QObject::connect(e, &QLineEdit::textEdited, &f, [this] { Changed(); });
      }
    }
    fControls.push_back(control);
    // Null for an option without a bar; leaving the entry out would shift the later ones.
    fBars.push_back(bar);
    y += 28;
  }
  AddSizeLabels(y + 6);
}

void TVXDeclaredPage::Fill(const TIOParams& params) {
  for (std::size_t i = 0; i < fControls.size(); ++i) {
    const TVXSaveOption& o = *fOptions[i];
    const double v = o.Get(params);
    if (auto* c = dynamic_cast<QComboBox*>(fControls[i])) {
      // Looked up by value, not by row: if just 0 and 2 are offered, 2 sits in row 1.
      const int at = c->findData(int(v));
      // A value that is not on offer shows as the option's default.
      c->setCurrentIndex(at >= 0 ? at : c->findData(int(o.Param.Default)));
    } else {
      static_cast<QLineEdit*>(fControls[i])->setText(QString::fromStdString(o.Param.Format(v)));
      if (fBars[i]) fBars[i]->setValue(int(v));
    }
  }
}

void TVXDeclaredPage::Read(TIOParams& params, TVXPixelFormat&, int) {
  for (std::size_t i = 0; i < fControls.size(); ++i) {
    const TVXSaveOption& o = *fOptions[i];
    double v = o.Param.Default;
    if (auto* c = dynamic_cast<QComboBox*>(fControls[i])) {
      v = c->currentData().toInt();
    } else if (fBars[i]) {
      // The bar holds the number in use: LinkEditAndTrackBar has already turned unreadable typing
      // into the default and kept the rest within the range.
      v = fBars[i]->value();
    } else if (!o.Param.Parse(static_cast<QLineEdit*>(fControls[i])->text().trimmed().toStdString(), v)) {
      v = o.Param.Default;  // a text the option does not take stands for its default
    }
    o.Set(params, v);
  }
}

// Options marked OffPage are not part of the text, since the constructor left them out.
std::string TVXDeclaredPage::Signature(const TIOParams& params) const {
  std::ostringstream s;
  for (const TVXSaveOption* o : fOptions) s << o->Get(params) << ' ';
  return s.str();
}
