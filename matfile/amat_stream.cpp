// Matrix files given as pipes or devices: copied into a temporary file as they are opened.
// A binary stream is walked header by header as it is copied, by the reader's own rule of
// what follows a header (amat::BinaryMatrixExtent): the copy ends after a header that the
// reader cannot read past (and the part of its name that the reader reads to refuse it), so
// that an endless device of foreign data costs one block. Everything before it is read from
// the copy as from a regular file holding the same bytes.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "amat_internal.h"
#include "stream_copy.h"

using amat::Fail;

namespace {

using amat::kBinaryHeaderBytes;

// Of a name that the reader reads only to refuse its matrix, this much is copied: a longer
// one is cut short, which changes the message of the refusal, not what is read before it.
constexpr int64_t kRefusedNameBytes = int64_t{1} << 16;
// Matrices that take no byte beyond their header (no name, no element): a stream holding
// more of them is taken for an endless device of zeros rather than copied to its limit.
constexpr int64_t kBareMatricesLimit = int64_t{1} << 16;

// The walk over a stream as it is copied: text lines, or binary headers in turn.
struct MatrixStreamWalk {
  bool started;
  bool text;
  LineLengths lines;
  int64_t offset;      // binary: bytes looked at so far
  int64_t nextHeader;  // binary: offset of the next header
  unsigned char header[kBinaryHeaderBytes];
  int64_t have;        // bytes of the next header gathered so far
  int64_t end;         // where the copy ends; -1 while reading goes on
  int64_t bareMatrices;
};

StreamBlock TakeMatrixStream(void* state, const unsigned char* block, size_t* size) {
  MatrixStreamWalk* walk = static_cast<MatrixStreamWalk*>(state);
  if (!walk->started) {
    walk->started = true;
    walk->text = block[0] == '#';
  }
  if (walk->text) return TakeTextBlock(&walk->lines, block, size);
  const int64_t start = walk->offset;
  const int64_t end = start + static_cast<int64_t>(*size);
  // A header may begin in one block and end in the next.
  while (walk->end < 0 && walk->nextHeader + walk->have < end) {
    const int64_t wanted = walk->nextHeader + walk->have;
    const int64_t take = std::min(kBinaryHeaderBytes - walk->have, end - wanted);
    memcpy(walk->header + walk->have, block + (wanted - start), static_cast<size_t>(take));
    walk->have += take;
    if (walk->have < kBinaryHeaderBytes) break;
    int32_t header[5];
    memcpy(header, walk->header, sizeof header);
    const amat::BinaryExtent extent = amat::BinaryMatrixExtent(header);
    const int64_t headerEnd = walk->nextHeader + kBinaryHeaderBytes;
    if (extent.kind == amat::BinaryMatrixKind::kRefused) {
      walk->end = headerEnd + std::min(extent.nameBytes, kRefusedNameBytes);
      break;
    }
    if (extent.nameBytes == 0 && extent.dataBytes == 0 && ++walk->bareMatrices > kBareMatricesLimit) {
      return StreamBlock::kRefuse;
    }
    walk->nextHeader = headerEnd + extent.nameBytes + extent.dataBytes;
    walk->have = 0;
  }
  walk->offset = end;
  if (walk->end < 0 || walk->end > end) return StreamBlock::kCopy;
  *size = static_cast<size_t>(walk->end - start);
  return StreamBlock::kCopyAndEnd;
}

}  // namespace

namespace amat {

AmatReturnCode BufferStream(AmatGetFile* file, const char* path) noexcept {
  if (!IsUnsizedStream(file->fp)) return amatOk;
  MatrixStreamWalk walk{};
  FILE* copy = nullptr;
  int savedErrno = 0;
  walk.end = -1;
  const StreamCopy result = CopyStreamToTemporary(file->fp, TakeMatrixStream, &walk, &copy, &savedErrno);
  fclose(file->fp);
  file->fp = copy;
  switch (result) {
    case StreamCopy::kCopied:
      return amatOk;
    case StreamCopy::kTooLong:
      return Fail(amatOpenFailed,
                  "Not possible to read matrices from file \"%.400s\",\n"
                  "because it is no regular file and holds more than %lld bytes.\n",
                  path, static_cast<long long>(kStreamLimit));
    case StreamCopy::kRefused:
      if (walk.text) {
        return Fail(amatOpenFailed,
                    "Not possible to read matrices from file \"%.400s\",\n"
                    "because it is no regular file and its line at byte %lld is longer than %lld "
                    "characters.\n",
                    path, static_cast<long long>(walk.lines.longLineAt),
                    static_cast<long long>(kStreamLineLimit));
      }
      return Fail(amatOpenFailed,
                  "Not possible to read matrices from file \"%.400s\",\n"
                  "because it is no regular file and holds more than %lld matrices without "
                  "a name or elements.\n",
                  path, static_cast<long long>(kBareMatricesLimit));
    default:
      return Fail(amatOpenFailed, "Not possible to open file \"%.400s\": %.400s\n", path, ErrnoText(savedErrno));
  }
}

}  // namespace amat
