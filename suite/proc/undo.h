#pragma once
// The stores behind the undo and redo histories of the processing component, and the byte
// stream that holds snapshots of the view-only sources (selection, layers, vector objects).
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/core/tempfile.h"
#include "platform/core/tobject.h"

// What a snapshot holds.
enum TVXUndoSource {
  vxuUnknown, vxuImage, vxuSelection, vxuObject, vxuLayer, vxuFullLayer, vxuObjectsAndLayers
};

struct TVXUndoStoreInfo {
  std::string Caption;
  TVXUndoSource Source = vxuUnknown;
  int Operation = 0;
  int MViewIndex = -1;
  int LayerIndex = -1;  // -1 when unknown
};

// A growable byte stream kept in memory or, after UseTemporaryFile, in a temporary file
// (created exclusively, mode 0600, gone from the folder at once).
class TVXUndoStream : public TObject {
public:
  TVXUndoStream() = default;
  ~TVXUndoStream() override = default;

  // Moves the stream into a new temporary file named DESCRIPTOR-XXXXXXXX.tmp, keeping its
  // content. False when the file cannot be made; the stream then stays in memory.
  bool UseTemporaryFile(const std::string& descriptor);
  bool InFile() const { return fFile.IsOpen(); }

  // Writes at the current position and advances it. Raises EFileError when the file fails.
  void Write(const void* data, std::size_t size);
  // Reads exactly size bytes at the current position; false (position unchanged) when the
  // stream ends first.
  bool Read(void* data, std::size_t size);
  std::int64_t Position() const { return fPosition; }
  void SetPosition(std::int64_t pos) { fPosition = pos < 0 ? 0 : pos; }
  std::int64_t Size() const { return fSize; }

  template <typename T>
  void WriteValue(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    Write(&v, sizeof v);
  }
  template <typename T>
  bool ReadValue(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    return Read(&v, sizeof v);
  }

private:
  std::vector<std::uint8_t> fMemory;
  TTemporaryFile fFile;
  std::int64_t fPosition = 0;
  std::int64_t fSize = 0;
};

// One history: snapshot objects (a TVXBitmap for an image, a TVXUndoStream otherwise), owned
// by the store, with an info record each. Index 0 is the oldest entry.
class TVXUndoStore {
public:
  int Count() const { return int(fItems.size()); }
  TObject* Object(int index) const { return fItems[std::size_t(index)].Object.get(); }
  TVXUndoStoreInfo& Info(int index) { return fItems[std::size_t(index)].Info; }
  const TVXUndoStoreInfo& Info(int index) const { return fItems[std::size_t(index)].Info; }

  void Add(std::unique_ptr<TObject> object, TVXUndoStoreInfo info);
  // Takes the object out of its entry, leaving the entry with no object.
  std::unique_ptr<TObject> ExtractObject(int index);
  // Removes the entry and frees its object.
  void Delete(int index);
  void Clear();

private:
  struct Item {
    std::unique_ptr<TObject> Object;
    TVXUndoStoreInfo Info;
  };
  std::vector<Item> fItems;
};
