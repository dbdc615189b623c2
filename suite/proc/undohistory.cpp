// The undo and redo histories of the processing component. Public positions count from the
// most recent entry (position 0); the stores keep the oldest entry at index 0.
#include <algorithm>

#include "suite/proc/vistrelproc.h"

namespace {

// With five entries, position 0 maps to index 4 and position 4 to index 0. Anything outside the
// list gives -1, which callers treat as no entry.
int ToIndex(const TVXUndoStore& store, int position) {
  return position < 0 || position >= store.Count() ? -1 : store.Count() - 1 - position;
}

// Makes room for one more entry: drops the oldest while the store is at its limit.
void EvictForOne(TVXUndoStore& store, int limit) {
  while (store.Count() > 0 && store.Count() >= limit) store.Delete(0);
}

}  // namespace

// The snapshot object is completed before the store is touched, so a refusal or an exception
// leaves the existing history as it was.
bool TVistrelProc::StoreSnapshot(TVXUndoStore& store, const std::string* Caption, TVXUndoSource Source,
                                 int Operation, TVXBitmap* UndoBmp) {
  if (fUndoLimit <= 0) return false;
  std::unique_ptr<TObject> object;
  if (Source == vxuImage) {
    // The empty format set asks for no conversion, and validate being false turns a missing bitmap
    // into a plain refusal. The call also refreshes fVXBitmap, which the next lines dereference.
    if (!PrepareForFormats({}, false)) return false;
    if (fVXBitmap->Width() < 2 || fVXBitmap->Height() < 2) return false;
    // UndoBmp replaces only the pixels to be stored; the current bitmap must still have passed the
    // size check above.
    TVXBitmap* from = UndoBmp ? UndoBmp : fVXBitmap;
    if (from->Width() < 2 || from->Height() < 2) return false;
    auto snap = std::make_unique<TVXBitmap>();
    snap->SetMinFileSize(0);  // every snapshot goes to a temporary file unless vxTBitmap is asked for
    snap->SetLocation(fUndoLocation);
    snap->AssignEx(from, false);  // a temporary file that cannot take the rows throws EFileError
    // No storage for the copy at all: an empty step would later "restore" nothing.
    if (snap->Width() != from->Width() || snap->Height() != from->Height())
      throw EFileError("Cannot store the undo step: no room for a copy of the image");
    object = std::move(snap);
  } else {
    if (!fVistrelView) return false;
    auto stream = std::make_unique<TVXUndoStream>();
    bool saved = false;
    switch (Source) {
      case vxuSelection:
        saved = fVistrelView->SaveSelectionUndo(*stream);
        break;
      case vxuLayer:
      case vxuFullLayer:
        // The result is ignored on purpose of this step: when no file can be made, the stream
        // stays in memory and the snapshot goes on.
        if (Source == vxuFullLayer && fUndoLocation == vxFile) stream->UseTemporaryFile("UND");
        saved = fVistrelView->SaveLayersUndo(*stream, Source == vxuFullLayer);
        break;
      case vxuObject:
      case vxuObjectsAndLayers:
        saved = fVistrelView->SaveObjectsUndo(*stream, Source == vxuObjectsAndLayers);
        break;
      default:
        break;
    }
    if (!saved) return false;
    // Saving left the position at the end. An OnUndoRedo handler receives this object directly and
    // can read it from the start.
    stream->SetPosition(0);
    object = std::move(stream);
  }

  // Eviction waits until the new object exists, so a failed save costs no old entry. With a limit
  // of 3 and three entries, the oldest goes and the add below brings the count back to 3.
  EvictForOne(store, fUndoLimit);
  TVXUndoStoreInfo info;
  info.Source = Source;
  info.Operation = Operation;
  info.MViewIndex = fMViewIndex;
  info.LayerIndex = -1;
  if (Caption) info.Caption = *Caption;
  // RestoreSnapshot uses this index to find its target layer, and ClearUndoOfLayer uses it to find
  // the entries to drop.
  if (Source == vxuImage && fVistrelView) info.LayerIndex = fVistrelView->CurrentLayerIndex();
  store.Add(std::move(object), std::move(info));
  return true;
}

// --- saving

void TVistrelProc::SaveUndo(TVXUndoSource Source, bool ClearRedo) {
  SaveUndo(std::string(), Source, ClearRedo, 0, nullptr);
}

void TVistrelProc::SaveUndo(const std::string& Caption, TVXUndoSource Source, bool ClearRedo, int Operation,
                            TVXBitmap* UndoBmp) {
  // A save that stored nothing leaves the redo list alone and raises no event.
  if (!StoreSnapshot(fUndoStore, &Caption, Source, Operation, UndoBmp)) return;
  if (ClearRedo) ClearAllRedo();
  CallEvent(OnSaveUndo, this, Source);
}

// Unlike SaveUndo with its defaults, this keeps the redo entries.
void TVistrelProc::SaveUndoCaptioned(const std::string& Caption, TVXUndoSource Source) {
  if (StoreSnapshot(fUndoStore, &Caption, Source, 0, nullptr)) CallEvent(OnSaveUndo, this, Source);
}

void TVistrelProc::SaveRedo(const std::string& Caption, TVXUndoSource Source) {
  StoreSnapshot(fRedoStore, &Caption, Source, 0, nullptr);
}

void TVistrelProc::SaveRedo(TVXUndoSource Source) {
  StoreSnapshot(fRedoStore, nullptr, Source, 0, nullptr);
}

void TVistrelProc::SaveRedoCaptioned(const std::string& Caption, TVXUndoSource Source) {
  SaveRedo(Caption, Source);
}

// --- clearing

void TVistrelProc::ClearUndo() {
  if (fUndoStore.Count() > 0) fUndoStore.Delete(fUndoStore.Count() - 1);
}

void TVistrelProc::ClearUndoAt(int Position) {
  if (const int i = ToIndex(fUndoStore, Position); i >= 0) fUndoStore.Delete(i);
}

void TVistrelProc::ClearAllUndo() { fUndoStore.Clear(); }

void TVistrelProc::ClearRedo() {
  if (fRedoStore.Count() > 0) fRedoStore.Delete(fRedoStore.Count() - 1);
}

void TVistrelProc::ClearRedoAt(int Position) {
  if (const int i = ToIndex(fRedoStore, Position); i >= 0) fRedoStore.Delete(i);
}

void TVistrelProc::ClearAllRedo() { fRedoStore.Clear(); }

void TVistrelProc::ClearUndoOfLayer(int LayerIdx) {
  // Walking from the newest index down means a deletion shifts only entries that were already
  // checked.
  for (TVXUndoStore* store : {&fUndoStore, &fRedoStore})
    for (int i = store->Count() - 1; i >= 0; --i)
      if (store->Info(i).Source == vxuImage && store->Info(i).LayerIndex == LayerIdx) store->Delete(i);
}

void TVistrelProc::SetUndoLocation(TVXLocation v) {
  if (v == fUndoLocation) return;
  ClearUndo();
  // Only later image and full-layer snapshots follow the new location; entries still in the stores
  // are not moved.
  fUndoLocation = v;
}

// --- reading

std::string TVistrelProc::GetUndoCaptions(int index) const {
  const int i = ToIndex(fUndoStore, index);
  return i < 0 ? std::string() : fUndoStore.Info(i).Caption;
}

std::string TVistrelProc::GetRedoCaptions(int index) const {
  const int i = ToIndex(fRedoStore, index);
  return i < 0 ? std::string() : fRedoStore.Info(i).Caption;
}

void TVistrelProc::SetUndoCaptions(int index, const std::string& value) {
  if (const int i = ToIndex(fUndoStore, index); i >= 0) fUndoStore.Info(i).Caption = value;
}

void TVistrelProc::SetRedoCaptions(int index, const std::string& value) {
  if (const int i = ToIndex(fRedoStore, index); i >= 0) fRedoStore.Info(i).Caption = value;
}

void TVistrelProc::ReadInfo(const TVXUndoStore& store, int index, TVXUndoSource& Source, int& Operation,
                            std::string& Caption, int& Index) {
  // Every output is set even for a position outside the list, so callers may pass uninitialized
  // variables.
  const int i = ToIndex(store, index);
  if (i < 0) {
    Source = vxuUnknown;
    Operation = 0;
    Caption.clear();
    Index = -1;
    return;
  }
  const TVXUndoStoreInfo& info = store.Info(i);
  Source = info.Source;
  Operation = info.Operation;
  Caption = info.Caption;
  // A recorded view index wins over the layer index: 2 and 0 give 2, while -1 and 3 give 3.
  Index = info.MViewIndex >= 0 ? info.MViewIndex : info.LayerIndex;
}

void TVistrelProc::GetUndoInfo(int index, TVXUndoSource& UndoSource, int& UndoOperation, std::string& UndoCaption,
                               int& UndoIndex) const {
  ReadInfo(fUndoStore, index, UndoSource, UndoOperation, UndoCaption, UndoIndex);
}

void TVistrelProc::GetUndoInfo(int index, TVXUndoSource& UndoSource, int& UndoIndex) const {
  int op;
  std::string caption;
  ReadInfo(fUndoStore, index, UndoSource, op, caption, UndoIndex);
}

void TVistrelProc::GetRedoInfo(int index, TVXUndoSource& RedoSource, int& RedoOperation, std::string& RedoCaption,
                               int& RedoIndex) const {
  ReadInfo(fRedoStore, index, RedoSource, RedoOperation, RedoCaption, RedoIndex);
}

void TVistrelProc::GetRedoInfo(int index, TVXUndoSource& RedoSource, int& RedoIndex) const {
  int op;
  std::string caption;
  ReadInfo(fRedoStore, index, RedoSource, op, caption, RedoIndex);
}

// --- applying

void TVistrelProc::Undo(bool AutoUndoRedo) { UndoAt(0, AutoUndoRedo); }
void TVistrelProc::UndoAt(int Position, bool AutoUndoRedo) { ApplyEntry(true, Position, AutoUndoRedo); }
void TVistrelProc::Redo(bool AutoUndoRedo) { RedoAt(0, AutoUndoRedo); }
void TVistrelProc::RedoAt(int Position, bool AutoUndoRedo) { ApplyEntry(false, Position, AutoUndoRedo); }

void TVistrelProc::ApplyEntry(bool isUndo, int Position, bool AutoUndoRedo) {
  TVXUndoStore& from = isUndo ? fUndoStore : fRedoStore;
  TVXUndoStore& to = isUndo ? fRedoStore : fUndoStore;
  // The current bitmap must be fetched before the null check. When it is null nothing is applied,
  // even for an entry that holds only a selection or objects.
  SyncFromView();
  if (!fVXBitmap) return;
  const int n = from.Count();
  if (n == 0 || Position < 0 || Position >= n) return;
  // Index of the entry to restore. With five entries and position 1 it is 3, so entries 4 and 3
  // are the ones consumed when AutoUndoRedo is set.
  const int t = n - 1 - Position;

  // Take image entries A, B, C and current state S, undoing at position 1. S is stored under C's
  // caption, then C's snapshot under B's caption, and B is restored. The object at t is never
  // extracted, because the loop takes only objects above it.
  if (AutoUndoRedo) {
    // The states being undone move to the other list, most recent first: the current state
    // is saved anew, each deeper entry takes the snapshot of the entry above it.
    for (int i = n - 1; i >= t; --i) {
      const TVXUndoStoreInfo& src = from.Info(i);
      bool added = false;
      if (i == n - 1) {
        added = StoreSnapshot(to, nullptr, src.Source, 0, nullptr);
        // Only a redo puts the current state into the undo store, so only then is the save event
        // due.
        if (added && !isUndo) CallEvent(OnSaveUndo, this, src.Source);
      } else if (std::unique_ptr<TObject> moved = from.ExtractObject(i + 1)) {
        // With saving disabled, the extracted object is simply freed at the end of this branch.
        if (fUndoLimit > 0) {
          EvictForOne(to, fUndoLimit);
          TVXUndoStoreInfo info;
          info.Source = src.Source;
          to.Add(std::move(moved), std::move(info));
          added = true;
        }
      }
      // The entry just added is the last one. It takes over the labels of the step being crossed,
      // replacing those StoreSnapshot derived from the component's present state.
      if (added) {
        TVXUndoStoreInfo& dst = to.Info(to.Count() - 1);
        dst.Caption = src.Caption;
        dst.LayerIndex = src.LayerIndex;
        dst.Operation = src.Operation;
        dst.MViewIndex = src.MViewIndex;
      }
    }
  }

  // Removal of the applied entries and the change notice happen also when restoring fails.
  auto finish = [&] {
    // The OnUndoRedo handler can have shortened the list, so the start is capped by the present
    // count. Without AutoUndoRedo the entries stay and can be applied again.
    if (AutoUndoRedo)
      for (int i = std::min(n, from.Count()) - 1; i >= t; --i) from.Delete(i);
    if (fVistrelView) fVistrelView->ImageChange(4);
  };
  try {
    const TVXUndoStoreInfo& entry = from.Info(t);
    const TVXUndoSource source = entry.Source;
    const int layerIndex = entry.LayerIndex;
    TObject* object = from.Object(t);
    bool handled = false;
    // A handler that sets handled to true takes over the restoring; the cleanup in finish still
    // follows.
    CallEvent(OnUndoRedo, this, isUndo, source, object, entry.MViewIndex, handled);
    if (!handled) RestoreSnapshot(source, object, layerIndex);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// Writes a stored state back into the bitmap or the view. A null object, or one whose type does
// not fit Source, is ignored.
void TVistrelProc::RestoreSnapshot(TVXUndoSource Source, TObject* obj, int LayerIndex) {
  if (!obj) return;
  if (Source == vxuImage) {
    auto* snap = dynamic_cast<TVXBitmap*>(obj);
    if (!snap) return;
    TVXBitmap* target = fVXBitmap;
    if (fVistrelView && LayerIndex >= 0) {
      const int count = fVistrelView->LayerCount();
      // Layers may have been removed since the snapshot, so the index is clamped: a stored 5 with
      // three layers selects layer 2. If that layer has no bitmap, the current bitmap remains the
      // target.
      if (count > 0)
        if (TVXBitmap* layer = fVistrelView->LayerBitmap(std::min(std::max(LayerIndex, 0), count - 1))) target = layer;
    }
    if (!target) return;
    target->AssignEx(snap, false);
    Update();
    return;
  }
  auto* stream = dynamic_cast<TVXUndoStream*>(obj);
  if (!stream || !fVistrelView) return;
  // An earlier restore or an event handler may have moved the position, and the view must read
  // from the first byte.
  stream->SetPosition(0);
  switch (Source) {
    case vxuSelection:
      fVistrelView->RestoreSelectionUndo(*stream);
      break;
    case vxuLayer:
    case vxuFullLayer:
      fVistrelView->RestoreLayersUndo(*stream);
      fVistrelView->Update();
      break;
    case vxuObject:
    case vxuObjectsAndLayers:
      // The flag is derived from Source just as in StoreSnapshot, so the view reads the same
      // layout it wrote.
      fVistrelView->RestoreObjectsUndo(*stream, Source == vxuObjectsAndLayers);
      break;
    default:
      break;
  }
}
