#pragma once
// The preview pane of the picture dialogs: beside the file list, the selected file's picture
// fitted into the pane, its size in pixels and its format's description. The picture is read
// through the picture class registered for the file's extension (its LoadFromFile and Draw),
// on a worker of Qt's thread pool, so that a large or slow file never holds up the dialog; a
// newer selection makes an older result void. Only regular files are read (a named pipe would
// wait for a writer for ever).
#include <QWidget>

#include <memory>

class QLabel;

class TPicturePreview : public QWidget {
public:
  // Side of the square the picture is fitted into.
  static constexpr int kPictureSide = 180;

  explicit TPicturePreview(QWidget* parent = nullptr);
  ~TPicturePreview() override;

  // Shows the file (a full name); an empty name or a name that is no picture clears the pane.
  void ShowFile(const QString& fileName);

  QLabel* Picture() const { return fPicture; }
  QLabel* SizeText() const { return fSize; }
  QLabel* FormatText() const { return fFormat; }

private:
  struct TState;
  QLabel* fPicture;
  QLabel* fSize;
  QLabel* fFormat;
  std::shared_ptr<TState> fState;  // shared with the workers; they test it on the main thread
};
