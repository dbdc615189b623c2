/*
 * Binds a helper object to a slider: its event filter and the slider's signals all lead to one
 * routine, which finds the handle's place through the style and shows the caller's text there.
 */
#include "platform/gui/slidertip.h"

#include <QEvent>
#include <QObject>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

namespace {

class TSliderTip : public QObject {
public:
  TSliderTip(QSlider* slider, std::function<QString(int)> text) : QObject(slider), fSlider(slider), fText(std::move(text)) {
    slider->installEventFilter(this);
    // A change the user makes (not one the program makes while the pointer is elsewhere).
    connect(slider, &QSlider::valueChanged, this, [this] {
      // A value set by the program passes silently unless the slider is held down, under the
      // pointer or focused.
      if (fSlider->isSliderDown() || fSlider->underMouse() || fSlider->hasFocus()) Show();
    });
    // With tracking off, valueChanged waits for the release, so a drag is followed through this
    // signal.
    connect(slider, &QSlider::sliderMoved, this, [this] { Show(); });
  }

  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      Show();
      // Consumes the event, so the slider's own tooltip does not replace this one.
      return true;
    }
    return false;
  }

private:
  void Show() {
    // initFrom fills in only general widget state; the style also needs the range and position to
    // place the handle.
    QStyleOptionSlider opt;
    opt.initFrom(fSlider);
    opt.orientation = fSlider->orientation();
    opt.minimum = fSlider->minimum();
    opt.maximum = fSlider->maximum();
    opt.sliderPosition = fSlider->sliderPosition();
    opt.sliderValue = fSlider->value();
    opt.tickPosition = fSlider->tickPosition();
    opt.tickInterval = fSlider->tickInterval();
    opt.upsideDown = fSlider->invertedAppearance();
    const QRect handle = fSlider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, fSlider);
    const QPoint at = fSlider->mapToGlobal(QPoint(handle.center().x(), handle.top()));
    // Takes the position, not the value: dragged from 10 to 40 with tracking off, value() is still
    // 10 but the tip shows the text for 40.
    QToolTip::showText(at, fText(fSlider->sliderPosition()), fSlider);
  }

  QSlider* fSlider;
  std::function<QString(int)> fText;
};

}  // namespace

// The slider, as parent, deletes the object. A second call adds another one and does not replace
// the first.
void ShowSliderValueTips(QSlider* slider, std::function<QString(int)> text) { new TSliderTip(slider, std::move(text)); }
