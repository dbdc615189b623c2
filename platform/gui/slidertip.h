#pragma once
// A slider that tells its value: while it moves (dragged, or stepped with the keys or the
// mouse) and while the pointer rests on it, a tooltip at its handle shows the value as text.
// Nothing is added to the layout.
#include <QString>

#include <functional>

class QSlider;

// Shows text(position) at the slider's handle; the slider keeps working as before.
void ShowSliderValueTips(QSlider* slider, std::function<QString(int position)> text);
