// Matrix files given as pipes or devices: copied into a temporary file as they are opened,
// each block checked on its way, so that a stream that cannot be a matrix file (an endless
// device, say) is refused after its first block instead of being copied to the limit.
#include <cerrno>
#include <cstring>

#include "amat_internal.h"
#include "stream_copy.h"

using amat::Fail;

namespace {

constexpr int64_t kHeaderBytes = 20;

// Bytes that a binary matrix takes after its header, or -1 when the header cannot start a
// matrix: a type word the reader refuses, a negative size, or no name (a stored name holds
// at least its terminating NUL). A complex matrix stores its imaginary part after the real
// one. Data beyond what any stream may hold count as just beyond that.
int64_t BytesAfterHeader(const int32_t header[5]) {
  const int32_t type = header[0];
  if (type < 0 || type / 1000 != 0) return -1;
  const int t = type % 10;
  const int p = (type / 10) % 10;
  int64_t element;
  if (t == 0 && p <= 2) {
    element = p == 0 ? 8 : 4;  // float64; float32 or int32
  } else if (t == 1 && (p == 0 || p == 5)) {
    element = p == 0 ? 8 : 1;  // characters as float64 or as bytes
  } else {
    return -1;
  }
  if (header[1] < 0 || header[2] < 0 || header[4] < 1) return -1;
  if (header[3] != 0) element *= 2;
  const int64_t elements = static_cast<int64_t>(header[1]) * header[2];
  const int64_t data = elements > kStreamLimit ? kStreamLimit + 1 : elements * element;
  return header[4] + data;
}

// The walk over a stream as it is copied: text lines, or binary headers in turn.
struct MatrixStreamWalk {
  bool started;
  bool text;
  LineLengths lines;
  int64_t offset;      // binary: bytes checked so far
  int64_t nextHeader;  // binary: offset of the next header
  unsigned char header[kHeaderBytes];
  int64_t have;        // bytes of the next header gathered so far
  int64_t badHeaderAt;
};

bool CheckMatrixStream(void* state, const unsigned char* block, size_t size) {
  MatrixStreamWalk* walk = static_cast<MatrixStreamWalk*>(state);
  if (!walk->started) {
    walk->started = true;
    walk->text = block[0] == '#';
  }
  if (walk->text) return CheckLineLengths(&walk->lines, block, size);
  const int64_t end = walk->offset + static_cast<int64_t>(size);
  // A header may begin in one block and end in the next.
  for (int64_t wanted = walk->nextHeader + walk->have; wanted < end; wanted = walk->nextHeader + walk->have) {
    const int64_t at = wanted - walk->offset;
    const int64_t take = kHeaderBytes - walk->have < end - wanted ? kHeaderBytes - walk->have : end - wanted;
    memcpy(walk->header + walk->have, block + at, static_cast<size_t>(take));
    walk->have += take;
    if (walk->have < kHeaderBytes) break;
    int32_t header[5];
    memcpy(header, walk->header, sizeof header);
    const int64_t bytes = BytesAfterHeader(header);
    if (bytes < 0) {
      walk->badHeaderAt = walk->nextHeader;
      return false;
    }
    walk->nextHeader += kHeaderBytes + bytes;
    walk->have = 0;
  }
  walk->offset = end;
  return true;
}

}  // namespace

namespace amat {

AmatReturnCode BufferStream(AmatGetFile* file, const char* path) noexcept {
  if (!IsUnsizedStream(file->fp)) return amatOk;
  MatrixStreamWalk walk{};
  FILE* copy = nullptr;
  int savedErrno = 0;
  const StreamCopy result = CopyStreamToTemporary(file->fp, CheckMatrixStream, &walk, &copy, &savedErrno);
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
                  "because it is no regular file and holds no valid matrix header at byte %lld.\n",
                  path, static_cast<long long>(walk.badHeaderAt));
    default:
      return Fail(amatOpenFailed, "Not possible to open file \"%.400s\": %.400s\n", path, ErrnoText(savedErrno));
  }
}

}  // namespace amat
