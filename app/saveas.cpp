// "SaveAs...": the full image under a new name, in the format of the name's extension,
// after the save options dialog of that format.
#include <QFileInfo>

#include "app/mainwindow.h"
#include "suite/io/formats.h"
#include "suite/io/vistrelio.h"
#include "suite/view/vistrelview.h"

namespace {

// The six formats offered; the others end the command without a word.
bool OfferedBySaveAs(TIOFileType code) {
  return code == ioTIFF || code == ioGIF || code == ioJPEG || code == ioBMP || code == ioPNG || code == ioJP2;
}

}  // namespace

void TForm1::SaveAs1Click(TObject*) {
  SavePictureDialog1.FileName = AFilename.isEmpty() ? QString() : QFileInfo(AFilename).fileName();
  SavePictureDialog1.DefaultExt = QStringLiteral("jpg");
  if (!SavePictureDialog1.Execute(this)) return;
  const QString name = SavePictureDialog1.FileName;
  const std::string file = name.toStdString();
  const TIOFileType code = FileTypeFromExtension(ExtractFileExt(file));
  TPreviewParam page;
  if (!OfferedBySaveAs(code) || !PreviewPageOfFileType(code, page)) return;

  TVistrelIO* io = VistrelView1->IO();
  const bool confirmed = io->DoPreviews(TPreviewParams{page});
  // JPEG 2000 is written even when its options were not confirmed, but "Save" keeps its target.
  if (!confirmed && code != ioJP2) return;
  io->SaveToFile(file, 0);
  if (io->Aborting()) {
    // A save that failed without raising leaves no new file; say so instead of pretending.
    ReportSaveFailure(name);
    return;
  }
  if (confirmed) {
    AFilename = name;
    AFilenameUnread = false;
  }
}
