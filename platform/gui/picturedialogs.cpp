/*
 * Turns a picture dialog's fields into a request, gets an answer and copies it back. Execute asks
 * the installed hook if there is one, and otherwise runs a Qt dialog modally; both give the same
 * optional answer, so the caller cannot tell them apart. Building the Qt dialog is separate from
 * running it. The hook is one static object shared by all picture dialogs and has no lock.
 */
#include "platform/gui/picturedialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>

#include "platform/gui/picturepreview.h"

namespace {
TPictureDialogHook& CurrentHook() {
  static TPictureDialogHook h;
  return h;
}

}  // namespace

std::unique_ptr<QFileDialog> CreatePictureFileDialog(const TPictureDialogRequest& rq, QWidget* parent) {
  auto owned = std::make_unique<QFileDialog>(parent, rq.Title);
  QFileDialog& dlg = *owned;
  // Qt's own dialog, which takes the preview pane beside its list.
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  // Without a grid layout there is no place for the pane, and the dialog works without it.
  if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) {
    auto* preview = new TPicturePreview(&dlg);
    // columnCount() is the first free column, so the pane stands right of everything else and
    // spans all rows.
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dlg, &QFileDialog::currentChanged, preview,
                     [preview](const QString& name) { preview->ShowFile(name); });
    // A name typed or preset in the name box is shown too (the list may not have it yet).
    if (auto* edit = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      QObject::connect(edit, &QLineEdit::textChanged, preview, [preview, d = &dlg](const QString& text) {
        // A relative name is resolved against the folder shown; an absolute one stays as it is.
        if (!text.isEmpty()) preview->ShowFile(d->directory().absoluteFilePath(text));
      });
  }
  const bool save = rq.Kind == TPictureDialogKind::Save;
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // The open command checks itself that the chosen file exists.
  dlg.setFileMode(QFileDialog::AnyFile);
  const QStringList filters = rq.Filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
  if (!filters.isEmpty()) {
    dlg.setNameFilters(filters);
    // With three filters, index 0 selects the first and 9 the third. The clamp needs at least one
    // filter, hence the test above.
    const int index = std::clamp(rq.FilterIndex, 1, int(filters.size()));
    dlg.selectNameFilter(filters[index - 1]);
  }
  if (!rq.DefaultExt.isEmpty()) dlg.setDefaultSuffix(rq.DefaultExt);
  if (!rq.Directory.isEmpty() && QFileInfo(rq.Directory).isDir()) dlg.setDirectory(rq.Directory);
  if (!rq.FileName.isEmpty()) {
    const QFileInfo fi(rq.FileName);
    // Set after Directory, so the folder of an absolute FileName wins.
    if (fi.isAbsolute() && fi.dir().exists()) dlg.setDirectory(fi.absolutePath());
    dlg.selectFile(fi.fileName());
  }
  return owned;
}

namespace {

std::optional<TPictureDialogAnswer> RunQtDialog(const TPictureDialogRequest& rq, QWidget* parent) {
  std::unique_ptr<QFileDialog> owned = CreatePictureFileDialog(rq, parent);
  QFileDialog& dlg = *owned;
  // Split exactly as when the dialog was built, so that positions match.
  const QStringList filters = rq.Filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  TPictureDialogAnswer answer;
  answer.FileName = dlg.selectedFiles().front();
  const qsizetype chosen = filters.indexOf(dlg.selectedNameFilter());
  // The third filter is found at 2 and answered as 3; an unknown one keeps the requested index.
  answer.FilterIndex = chosen >= 0 ? int(chosen) + 1 : rq.FilterIndex;
  return answer;
}
}  // namespace

TPictureDialogHook SetPictureDialogHook(TPictureDialogHook hook) {
  TPictureDialogHook old = std::move(CurrentHook());
  CurrentHook() = std::move(hook);
  return old;
}

bool TPictureDialog::Execute(QWidget* parent) {
  const TPictureDialogRequest rq{fKind, Title, Filter, FilterIndex, FileName, DefaultExt, Directory};
  const std::optional<TPictureDialogAnswer> answer = CurrentHook() ? CurrentHook()(rq) : RunQtDialog(rq, parent);
  if (!answer) return false;
  FileName = answer->FileName;
  FilterIndex = answer->FilterIndex;
  return true;
}
