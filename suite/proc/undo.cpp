/*
 * Keeps undo snapshots as a byte stream and holds them in an ordered list. The stream reads and
 * writes at one shared position, in memory until UseTemporaryFile succeeds and in the file from
 * then on. The store is a plain vector, so deleting an entry shifts the indexes of all later ones.
 */
#include "suite/proc/undo.h"

#include <cerrno>
#include <cstring>

#include "platform/core/exception.h"
#include "platform/core/tempfile.h"
#include "suite/bitmap/vxxBitmaps.h"

bool TVXUndoStream::UseTemporaryFile(const std::string& descriptor) {
  if (fFile.IsOpen()) return true;
  TTemporaryFile file;
  if (!file.Create(descriptor, VXGlobalSettings().TempPath)) return false;
  // The file becomes the backing only after the full copy, so a failed write leaves the memory
  // content in use.
  if (fSize > 0 && !file.WriteAt(fMemory.data(), std::size_t(fSize), 0)) return false;
  fFile = std::move(file);
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  std::vector<std::uint8_t>().swap(fMemory);
  return true;
}

void TVXUndoStream::Write(const void* data, std::size_t size) {
  if (size == 0) return;
  if (fFile.IsOpen()) {
    if (!fFile.WriteAt(data, size, fPosition))
      throw EFileError("Cannot store the undo step in the temporary folder: " + FileErrorText(errno ? errno : EIO));
  } else {
    const std::size_t end = std::size_t(fPosition) + size;
    // Writing past the end zero-fills the gap: size 4, position 10 leaves bytes 4 to 9 zero.
    if (fMemory.size() < end) fMemory.resize(end);
    std::memcpy(fMemory.data() + fPosition, data, size);
  }
  fPosition += std::int64_t(size);
  if (fPosition > fSize) fSize = fPosition;
}

bool TVXUndoStream::Read(void* data, std::size_t size) {
  if (std::int64_t(size) > fSize - fPosition) return false;
  if (size == 0) return true;
  if (fFile.IsOpen()) {
    if (!fFile.ReadAt(data, size, fPosition)) return false;
  } else {
    std::memcpy(data, fMemory.data() + fPosition, size);
  }
  fPosition += std::int64_t(size);
  return true;
}

void TVXUndoStore::Add(std::unique_ptr<TObject> object, TVXUndoStoreInfo info) {
  fItems.push_back(Item{std::move(object), std::move(info)});
}

std::unique_ptr<TObject> TVXUndoStore::ExtractObject(int index) {
  return std::move(fItems[std::size_t(index)].Object);
}

void TVXUndoStore::Delete(int index) {
  fItems.erase(fItems.begin() + index);
}

void TVXUndoStore::Clear() {
  fItems.clear();
}
