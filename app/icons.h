#pragma once
// The application's pictures, drawn in code: the application icon, the glyph of the
// "Process" button and the eight button images of the image list.
#include <QIcon>

// Roles of the image list, by index.
enum TImageListIndex { iiApply, iiUndo, iiOpen, iiSave, iiSaveAs, iiReset, iiInformation, iiExit, iiCount };

// 16 x 16 pictures with an alpha channel.
QIcon ImageListIcon(TImageListIndex index);
QIcon ProcessGlyph();
// The window and desktop icon (several sizes).
QIcon ApplicationIcon();
