#pragma once
// The screen cursor: one application-wide cursor shape over every window, set by long
// operations (the hourglass) and restored to the default afterwards.
enum TCursor { crDefault = 0, crHourGlass = -11 };

class TScreen {
public:
  TCursor Cursor() const { return fCursor; }
  void SetCursor(TCursor v);

private:
  TCursor fCursor = crDefault;
};

extern TScreen Screen;

// Sets the hourglass for its lifetime and restores the default cursor when it ends, also
// when an exception leaves the scope.
class THourGlass {
public:
  THourGlass() { Screen.SetCursor(crHourGlass); }
  ~THourGlass() { Screen.SetCursor(crDefault); }
  THourGlass(const THourGlass&) = delete;
  THourGlass& operator=(const THourGlass&) = delete;
};
