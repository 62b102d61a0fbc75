// Copying an unsized stream into a temporary file, block by block.
#include "stream_copy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

bool IsUnsizedStream(FILE* fp) noexcept {
  struct stat st;
  return fp && fstat(fileno(fp), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

StreamCopy CopyStreamToTemporary(FILE* in, StreamBlockTake take, void* state, FILE** copy,
                                 int* savedErrno) noexcept {
  *copy = nullptr;
  *savedErrno = 0;
  // Cleared so that a failure which sets no errno is reported as EIO below, not as an older
  // number.
  errno = 0;
  FILE* out = tmpfile();
  StreamCopy result = out ? StreamCopy::kCopied : StreamCopy::kFailed;
  unsigned char block[16384];
  int64_t copied = 0;
  // The loop also stops once a kCopyAndEnd block has been written, since more then turns false.
  for (bool more = true; more && result == StreamCopy::kCopied;) {
    size_t got = fread(block, 1, sizeof block, in);
    if (got == 0) {
      if (ferror(in)) result = StreamCopy::kFailed;
      break;
    }
    // take may lower got, so only the bytes it keeps are counted and written.
    const StreamBlock verdict = take(state, block, &got);
    more = verdict == StreamBlock::kCopy;
    copied += static_cast<int64_t>(got);
    // The limit is tested before the verdict: a refused block that also passes kStreamLimit gives
    // kTooLong.
    if (copied > kStreamLimit) {
      result = StreamCopy::kTooLong;
    } else if (verdict == StreamBlock::kRefuse) {
      result = StreamCopy::kRefused;
    } else if (fwrite(block, 1, got, out) != got) {
      result = StreamCopy::kFailed;
    }
  }
  if (result == StreamCopy::kCopied && (fflush(out) != 0 || fseeko(out, 0, SEEK_SET) != 0)) {
    result = StreamCopy::kFailed;
  }
  if (result == StreamCopy::kFailed) *savedErrno = errno != 0 ? errno : EIO;
  if (result != StreamCopy::kCopied) {
    if (out) fclose(out);
    return result;
  }
  *copy = out;
  return result;
}

StreamBlock TakeTextBlock(void* lineLengths, const unsigned char* block, size_t* size) noexcept {
  LineLengths* lines = static_cast<LineLengths*>(lineLengths);
  const unsigned char* at = block;
  const unsigned char* end = block + *size;
  while (const void* newline = memchr(at, '\n', static_cast<size_t>(end - at))) {
    const unsigned char* next = static_cast<const unsigned char*>(newline) + 1;
    // lineEnd is the stream offset of the newline. With offset 0 and block "ab\ncd", lineEnd is 2,
    // the line "ab" measures 2 - 0 = 2, and the next line starts at 3.
    const int64_t lineEnd = lines->offset + (next - block) - 1;
    // A finished line that is too long stops the scan with lineStart still at its start, so the
    // test after the loop refuses it.
    if (lineEnd - lines->lineStart > kStreamLineLimit) break;
    lines->lineStart = lineEnd + 1;
    at = next;
  }
  lines->offset += static_cast<int64_t>(*size);
  if (lines->offset - lines->lineStart <= kStreamLineLimit) return StreamBlock::kCopy;
  lines->longLineAt = lines->lineStart;
  return StreamBlock::kRefuse;
}
