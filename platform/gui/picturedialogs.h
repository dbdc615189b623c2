#pragma once
// The open and save picture dialogs: Qt file dialogs whose filter is the platform's
// picture filter text (GraphicFilter). A test replaces what a person would do in the
// dialog with a hook that answers it.
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

enum class TPictureDialogKind { Open, Save };

// What a dialog asks, as the hook sees it.
struct TPictureDialogRequest {
  TPictureDialogKind Kind;
  QString Title;
  QString Filter;       // entries separated by ";;"
  int FilterIndex = 1;  // 1-based, as selected when the dialog opens
  QString FileName;     // the name the dialog starts with
  QString DefaultExt;   // without the dot
  QString Directory;    // the folder it shows first, unless FileName names one
};

// What the person chose: a full file name and the filter entry (1-based) selected.
struct TPictureDialogAnswer {
  QString FileName;
  int FilterIndex = 1;
};

// The Qt file dialog a picture dialog shows for the request, with its preview pane (a
// TPicturePreview, object name "picturePreview") beside the list; a test shows it without exec.
std::unique_ptr<QFileDialog> CreatePictureFileDialog(const TPictureDialogRequest& rq, QWidget* parent = nullptr);

// nullopt stands for Cancel.
using TPictureDialogHook = std::function<std::optional<TPictureDialogAnswer>(const TPictureDialogRequest&)>;
// Replaces the dialogs by the hook (an empty function restores them); returns the previous one.
TPictureDialogHook SetPictureDialogHook(TPictureDialogHook hook);

class TPictureDialog {
public:
  explicit TPictureDialog(TPictureDialogKind kind) : fKind(kind) {}
  TPictureDialogKind Kind() const { return fKind; }

  QString Filter;
  int FilterIndex = 1;
  QString FileName;    // the chosen file after Execute; the starting name before it
  QString DefaultExt;  // appended by a save dialog to a name typed without extension
  QString Title;
  QString Directory;   // the folder shown first when FileName names none

  // Shows the dialog modally; true when a file was chosen (FileName and FilterIndex then
  // hold the choice), false on Cancel (both unchanged).
  bool Execute(QWidget* parent = nullptr);

private:
  TPictureDialogKind fKind;
};

class TOpenPictureDialog : public TPictureDialog {
public:
  TOpenPictureDialog() : TPictureDialog(TPictureDialogKind::Open) {}
};

class TSavePictureDialog : public TPictureDialog {
public:
  TSavePictureDialog() : TPictureDialog(TPictureDialogKind::Save) {}
};
