/*
 * Checks the stream classes and the buffered reader and writer on top of them, then the size
 * limits that decoders consult. The reader and writer use tiny buffers, so that values cross
 * refills and flushes, and positions are compared with hand-counted ones. File streams are tried
 * in a temporary folder, including the ways of opening that must fail. The size cap is a global
 * setting, so each test step that lowers it has to set it back to 0.
 */
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

TEST(Streams, ReaderNeverReadsPastTheData) {
  std::vector<std::uint8_t> d(100);
  // Each byte holds its own offset, so a value read tells where it came from.
  for (int i = 0; i < 100; ++i) d[std::size_t(i)] = std::uint8_t(i);
  TMemoryStream m(d);
  // The reader counts from where the stream stands, so its position 0 is byte 10 and its size is
  // 90.
  m.SetPosition(10);
  {
    TVXReader r(m, 16);  // a small buffer crosses refills
    EXPECT_EQ(r.Size(), 90);
    EXPECT_EQ(r.U8(), 10);
    EXPECT_EQ(r.U16LE(), 11 | (12 << 8));
    EXPECT_EQ(r.U32BE(), std::uint32_t((13 << 24) | (14 << 16) | (15 << 8) | 16));
    // The reads above took 1 + 2 + 4 bytes, from 10 to 17; skipping 40 leads to 57 and leaves 100
    // - 57 = 43.
    EXPECT_TRUE(r.Skip(40));
    EXPECT_EQ(r.Peek(), 57);
    EXPECT_EQ(r.Remaining(), 43);
    EXPECT_TRUE(r.SeekTo(0));
    EXPECT_EQ(r.U8(), 10);
    std::uint8_t buf[200];
    // One byte was consumed again, so bytes 11 to 99 remain. These 89 values fill buf[0] to
    // buf[88], and the zeros begin at buf[89].
    EXPECT_FALSE(r.Read(buf, 200));  // short: the rest is zero and Eof is set
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(buf[88], 99);
    EXPECT_EQ(buf[89], 0);
    EXPECT_FALSE(r.SeekTo(91));
    EXPECT_EQ(r.Peek(), -1);
    // Position 5 is stream byte 15. The reader has buffered beyond it and must move the stream
    // back there when it is destroyed.
    EXPECT_TRUE(r.SeekTo(5));
  }
  // released right after the last byte consumed
  EXPECT_EQ(m.Position(), 15);
}

TEST(Streams, MemoryCountingAndFile) {
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  // Writing past the end fills the gap, here offsets 3 and 4, with zeros.
  m.SetPosition(5);
  m.WriteBuffer("z", 1);
  EXPECT_EQ(m.Size(), 6);
  EXPECT_EQ(m.Data()[4], 0);
  m.SetPosition(0);
  char c[6];
  EXPECT_THROW(m.ReadBuffer(c, 7), EFileError);
  EXPECT_THROW(m.Seek(-1, TSeekOrigin::soBeginning), EFileError);

  TCountingStream n;
  n.WriteBuffer("12345", 5);
  // Going back and overwriting must not count twice: the size is the furthest position written,
  // not the sum of the writes.
  n.SetPosition(1);
  n.WriteBuffer("x", 1);
  EXPECT_EQ(n.Size(), 5);

  TempDir dir;
  {
    TFileStream f(dir / "f.bin", TFileMode::fmCreateExclusive);
    f.WriteBuffer("hello", 5);
    f.Flush();
    EXPECT_EQ(f.Size(), 5);
  }
  EXPECT_THROW(TFileStream(dir / "f.bin", TFileMode::fmCreateExclusive), EFileError);
  EXPECT_THROW(TFileStream(dir / "none.bin", TFileMode::fmOpenRead), EFileError);
  EXPECT_THROW(TFileStream(dir.path(), TFileMode::fmOpenRead), EFileError);
  TFileStream r(dir / "f.bin", TFileMode::fmOpenRead);
  TMemoryStream copy;
  // A count of 0 means the whole source, not nothing.
  EXPECT_EQ(copy.CopyFrom(r, 0), 5);
  EXPECT_EQ(std::string(copy.Data().begin(), copy.Data().end()), "hello");
}

TEST(Streams, WriterFlushesAndReportsFailure) {
  TMemoryStream m;
  {
    // The 12 bytes overrun the 4-byte buffer several times, and the destructor writes what is
    // left. Byte 6 is the low byte of 0x0102, byte 11 the high byte of 0x03040506.
    TVXWriter w(m, 4);
    w.Text("abcdef");
    w.U16LE(0x0102);
    w.U32LE(0x03040506);
  }
  EXPECT_EQ(m.Size(), 12);
  EXPECT_EQ(m.Data()[6], 2);
  EXPECT_EQ(m.Data()[11], 3);
  TBorrowedMemoryStream ro("x", 1);  // takes no bytes
  TVXWriter w(ro);
  w.Text("data");
  // The text is still buffered until here, so the refusal of the stream shows at the explicit
  // flush.
  EXPECT_THROW(w.Flush(), EFileError);
}

TEST(Streams, SizeChecks) {
  EXPECT_TRUE(VXImageSizeAllowed(6000, 4000, 24));
  EXPECT_FALSE(VXImageSizeAllowed(0, 10, 24));
  EXPECT_FALSE(VXImageSizeAllowed(10, -1, 24));
  EXPECT_FALSE(VXImageSizeAllowed(VX_MAX_IMAGE_DIMENSION + 1, 1, 8));
  // The cap is 1048576 bytes: 1000 * 1000 * 3 = 3000000 is above it, 500 * 500 * 3 = 750000 below.
  SetVXMaxImageBytes(1 << 20);
  EXPECT_FALSE(VXImageSizeAllowed(1000, 1000, 24));
  EXPECT_TRUE(VXImageSizeAllowed(500, 500, 24));
  SetVXMaxImageBytes(0);
  EXPECT_TRUE(VXImageSizeAllowed(1000, 1000, 24));
  // a decoder refuses an image above the memory cap before allocating it
  TempDir dir;
  TVistrelIO w;
  FillPattern(*w.VXBitmap(), 100, 100, vx24RGB);
  for (const char* name : {"a.bmp", "a.ppm", "a.tga", "a.pcx"}) w.SaveToFile(dir / name);
  // Lowered only after the files are written. Each image needs 100 * 100 * 3 = 30000 bytes, three
  // times the cap.
  SetVXMaxImageBytes(10000);
  for (const char* name : {"a.bmp", "a.ppm", "a.tga", "a.pcx"}) {
    TVistrelIO r;
    EXPECT_FALSE(r.LoadFromFile(dir / name)) << name;
  }
  SetVXMaxImageBytes(0);
  for (const char* name : {"a.bmp", "a.ppm", "a.tga", "a.pcx"}) {
    TVistrelIO r;
    EXPECT_TRUE(r.LoadFromFile(dir / name)) << name;
  }
  // The ratio alone does not decide: about 16.8 million pixels from one byte pass, while 1.6
  // billion from 100 bytes, a slightly lower ratio, do not.
  EXPECT_TRUE(VXCompressedSizePlausible(4096 * 4096, 1));
  EXPECT_FALSE(VXCompressedSizePlausible(std::int64_t(40000) * 40000, 100));
}

}  // namespace
