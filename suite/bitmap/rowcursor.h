#pragma once
// Many rows of a bitmap at once, whatever its storage.
//
// A bitmap in memory or in a platform bitmap hands out row pointers that stay valid, and
// several threads may use distinct rows at once; a bitmap in a temporary file keeps only the
// latest Scanline pointer valid. TRowCursor hides the difference: it makes a block of rows
// available as pointers that stay valid together (until the next block) and may be used from
// several threads. For memory and platform storage they are the bitmap's own rows, fetched
// once per block, with no copy. For a temporary file, one block at a time within a budget of
// bytes, they are the rows mapped read-only for a Read use (nothing is written back), and
// copies otherwise, read in for ReadWrite and written back (only the rows that changed, for
// ReadWrite).
//
// The rows are either a range first..last or a list of rows (repeats allowed: a repeated row
// is one row, every item of it gets the same pointer). Items are numbered by row for a range
// and by position in the list for a list.
//
// Errors: a block is written back by the Next or Cover that leaves it, by Finish, or, when
// none of those ran (an exception left the caller), by the destructor, which cannot report a
// failure. A caller that writes must therefore walk Next to its end (the last call, which
// returns false, writes the last block back) or call Finish: both throw EFileError when the
// temporary file does not take the rows.
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"

enum class TRowUse {
  Read,       // the caller only reads; nothing is written back
  Write,      // the caller overwrites every row it takes; rows are not read in (copies start zeroed)
  ReadWrite,  // rows are read in, and written back where they changed
};

// Bytes of row copies a cursor holds by default.
constexpr std::int64_t kRowCursorBudget = std::int64_t(16) << 20;

class TRowCursor {
public:
  // Rows first..last (inclusive; none when last < first). With bytes >= 0 the cursor covers
  // only the bytes offset .. offset + bytes - 1 of each row, and Row(y) points at byte offset.
  TRowCursor(TVXBitmap& bmp, TRowUse use, int first, int last, std::int64_t budget = kRowCursorBudget,
             std::int64_t offset = 0, std::int64_t bytes = -1);
  // The rows rows[0], rows[1], ...; items are their indices.
  TRowCursor(TVXBitmap& bmp, TRowUse use, std::vector<int> rows, std::int64_t budget = kRowCursorBudget);
  ~TRowCursor();
  TRowCursor(const TRowCursor&) = delete;
  TRowCursor& operator=(const TRowCursor&) = delete;

  // True when the rows are copies (the bitmap lives in a temporary file).
  bool Copies() const { return fCopies; }
  // Most distinct rows one block holds (INT_MAX when the rows are not copied).
  int BlockRows() const { return fCapacity; }

  // Writes the current block back and moves on to the next one, items [begin, end), holding
  // at most maxRows distinct rows. False when every item has been done.
  bool Next(int& begin, int& end, int maxRows = INT_MAX);
  // Range cursors: makes rows first..last the current block, unless the current block holds
  // them already. Rows in both keep their pointers and contents; the rows that leave are
  // written back. For a caller that moves a small window down the image.
  void Cover(int first, int last);
  // Pointer of item k of the current block.
  std::uint8_t* Row(int k) const { return fPtr[std::size_t(k - fBase)]; }
  // Writes the current block back; no block is current afterwards and Next returns false.
  void Finish();

private:
  struct Held {
    int row;
    std::uint8_t* copy;  // the row's copy, or for a read use its mapped row
  };
  void Init(std::int64_t budget, std::int64_t distinct);
  std::uint8_t* Slot(std::int64_t index) const { return fBuffer.get() + index * fBytes; }
  std::uint8_t* RingSlot(int row) const { return Slot(std::int64_t(row - fBase) % fCapacity); }
  std::uint8_t* Own(int row) { return fBmp.Scanline(row) + fOffset; }
  // Rows a read use holds of a temporary file are the bitmap's own rows kept mapped by GetRow.
  bool Mapped() const { return fCopies && fUse == TRowUse::Read; }
  void ReadIn(std::vector<Held>& rows);
  void Unmap(const std::vector<Held>& rows) noexcept;
  void WriteBack(std::vector<Held> rows);
  void Release();

  TVXBitmap& fBmp;
  TRowUse fUse;
  bool fCopies;
  bool fIsList = false;
  int fBase = 0, fLimit = 0;  // items fBase .. fLimit - 1
  std::vector<int> fList;
  std::int64_t fOffset = 0, fBytes = 0;
  int fCapacity = INT_MAX;
  int fBegin = 0, fEnd = 0;  // the current block
  std::vector<std::uint8_t*> fPtr;  // by item
  std::vector<Held> fHeld;  // copied rows of the current block
  std::unique_ptr<std::uint8_t[]> fBuffer;
};
