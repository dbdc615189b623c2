#include "platform/gui/picturedialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {
TPictureDialogHook& CurrentHook() {
  static TPictureDialogHook h;
  return h;
}

std::optional<TPictureDialogAnswer> RunQtDialog(const TPictureDialogRequest& rq, QWidget* parent) {
  QFileDialog dlg(parent, rq.Title);
  const bool save = rq.Kind == TPictureDialogKind::Save;
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // The open command checks itself that the chosen file exists.
  dlg.setFileMode(QFileDialog::AnyFile);
  const QStringList filters = rq.Filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
  if (!filters.isEmpty()) {
    dlg.setNameFilters(filters);
    const int index = std::clamp(rq.FilterIndex, 1, int(filters.size()));
    dlg.selectNameFilter(filters[index - 1]);
  }
  if (!rq.DefaultExt.isEmpty()) dlg.setDefaultSuffix(rq.DefaultExt);
  if (!rq.Directory.isEmpty() && QFileInfo(rq.Directory).isDir()) dlg.setDirectory(rq.Directory);
  if (!rq.FileName.isEmpty()) {
    const QFileInfo fi(rq.FileName);
    if (fi.isAbsolute() && fi.dir().exists()) dlg.setDirectory(fi.absolutePath());
    dlg.selectFile(fi.fileName());
  }
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  TPictureDialogAnswer answer;
  answer.FileName = dlg.selectedFiles().front();
  const qsizetype chosen = filters.indexOf(dlg.selectedNameFilter());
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
