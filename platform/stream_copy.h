// Streams whose size cannot be known (a pipe, a terminal, a device), made readable like
// regular files: copied into a temporary file that can be sized, rewound and read again.
//
// A reader that needs this checks each block as it is copied, so that a stream that cannot
// be what the reader reads (an endless device, binary data taken for text) is refused after
// its first block rather than copied to the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A stream holding more bytes than this is not copied.
constexpr int64_t kStreamLimit = int64_t{1} << 30;
// A line of a stream longer than this is taken for no text at all: readers of text refuse
// the stream rather than read on for an end of line that may never come.
constexpr int64_t kStreamLineLimit = int64_t{1} << 24;

// The reason that readers give for such a line, and for a stream beyond kStreamLimit.
constexpr char kLongLineText[] = "a line longer than 16777216 characters: no text file";
constexpr char kLongStreamText[] = "no regular file, and longer than 1073741824 bytes";
static_assert(kStreamLineLimit == 16777216 && kStreamLimit == 1073741824,
              "the reasons name the limits");

// True when fp is neither a regular file nor a directory: its size is unknown and reading it
// again from its start may be impossible.
bool IsUnsizedStream(FILE* fp) noexcept;

enum class StreamCopy { kCopied, kTooLong, kRefused, kFailed };

// What a reader does with the next block of a stream: copies it; copies its first *size
// bytes (it may lower *size) and ends the copy there, since nothing after them would be
// read; or refuses the stream.
enum class StreamBlock { kCopy, kCopyAndEnd, kRefuse };
typedef StreamBlock (*StreamBlockTake)(void* state, const unsigned char* block, size_t* size);

// Copies what is left of in (which stays open) into a new temporary file, positioned at its
// start in *copy. Each block is passed to take first; the copy ends where take ends it, or
// at the end of the stream, and the rest of the stream is left unread. kTooLong: more than
// kStreamLimit bytes; kRefused: take refused a block; kFailed: a read or write failed, with
// its errno in *savedErrno. On any of these *copy is NULL and nothing is left behind.
StreamCopy CopyStreamToTemporary(FILE* in, StreamBlockTake take, void* state, FILE** copy,
                                 int* savedErrno) noexcept;

// A take that copies whole blocks of text and refuses a line longer than kStreamLineLimit
// characters. Start it as LineLengths{}; after a refusal, longLineAt is the offset of the
// line's first character.
struct LineLengths {
  int64_t offset;      // bytes checked so far
  int64_t lineStart;   // offset of the current line's first character
  int64_t longLineAt;  // set when a line is refused
};
StreamBlock TakeTextBlock(void* lineLengths, const unsigned char* block, size_t* size) noexcept;

// The same check on a stream read character by character: counts one more character of the
// current line (c == '\n' ends it); false when the line has grown beyond the limit.
inline bool LineWithinLimit(int64_t* length, int c) noexcept {
  *length = c == '\n' ? 0 : *length + 1;
  return *length <= kStreamLineLimit;
}
