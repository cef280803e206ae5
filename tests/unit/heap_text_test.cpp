#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/heap_text.h"

namespace {

// A text that grows from nothing past several blocks: each append is kept
// whole, in order, and the text stays NUL-terminated all along.
TEST(HeapText, GrowsAcrossSeveralBlocks) {
  Heap heap;
  HeapText text(heap);
  EXPECT_STREQ(heap_text_string(text), "");
  EXPECT_TRUE(text.length == 0);
  EXPECT_TRUE(heap_text_ok(text));
  EXPECT_EQ(text.heap, &heap);
  std::string expected;
  for (int index = 0; index < 1000; ++index) {
    const std::string piece = "folder" + std::to_string(index) + "; ";
    heap_text_append(text, piece.c_str());
    expected += piece;
    ASSERT_EQ(text.length, expected.size());
    ASSERT_EQ(std::strlen(heap_text_string(text)), expected.size());
  }
  EXPECT_EQ(heap_text_string(text), expected);  // over 10 KB: from 64 bytes, eight blocks or more
  EXPECT_TRUE(heap_text_ok(text));
  EXPECT_FALSE(text.length == 0);

  // Nothing, null, and bytes with a NUL among them.
  heap_text_clear(text);
  heap_text_append(text, "");
  heap_text_append(text, nullptr);
  heap_text_append(text, nullptr, 0);
  EXPECT_TRUE(text.length == 0);
  heap_text_append(text, "a\0b", 3);
  EXPECT_EQ(text.length, 3u);
  EXPECT_EQ(std::string(heap_text_string(text), 3), std::string("a\0b", 3));
  EXPECT_EQ(heap_text_string(text)[3], '\0');
}

// The number of allocations a text of `length` bytes takes when it is
// built one byte at a time.
std::uint32_t allocations_for(std::size_t length) {
  Heap heap;
  heap.refuse(1000, 1);  // serves 1000: counts what it serves
  HeapText text(heap);
  for (std::size_t index = 0; index < length; ++index) {
    heap_text_append(text, "x");
  }
  return 1000 - heap.allocations_to_serve;
}

// A refused allocation at each step of the growth: the text is failed from
// there on, keeps exactly the appends it took before (valid and
// NUL-terminated), takes nothing more, and comes back sound after heap_text_clear.
TEST(HeapText, ARefusalAtAnyStepKeepsWhatTheTextHad) {
  const std::size_t length = 2000;
  const std::uint32_t steps = allocations_for(length);
  ASSERT_GE(steps, 5u);  // 64, 128, ..., 2048
  for (std::uint32_t skip = 0; skip < steps; ++skip) {
    SCOPED_TRACE(skip);
    Heap heap;
    heap.refuse(skip, 1);
    HeapText text(heap);
    std::string kept;
    for (std::size_t index = 0; index < length; ++index) {
      const std::string piece(1, static_cast<char>('a' + index % 26));
      const bool was_ok = heap_text_ok(text);
      heap_text_append(text, piece.c_str());
      if (was_ok && heap_text_ok(text)) {
        kept += piece;
      }
    }
    EXPECT_FALSE(heap_text_ok(text));
    EXPECT_EQ(heap.allocations_to_refuse, 0u);
    EXPECT_EQ(heap_text_string(text), kept);
    EXPECT_EQ(text.length, kept.size());
    EXPECT_LT(kept.size(), length);
    // Once failed, even what would fit is not taken.
    heap_text_append(text, "");
    heap_text_append(text, "y");
    EXPECT_EQ(heap_text_string(text), kept);
    heap_text_clear(text);
    EXPECT_TRUE(heap_text_ok(text));
    EXPECT_STREQ(heap_text_string(text), "");
    heap_text_append(text, "again");
    EXPECT_STREQ(heap_text_string(text), "again");
    EXPECT_TRUE(heap_text_ok(text));
  }
}

// An append longer than the block takes one allocation, all or nothing: a
// refused one leaves the text as it was.
TEST(HeapText, AnAppendIsTakenWholeOrNotAtAll) {
  Heap heap;
  HeapText text(heap);
  heap_text_append(text, "head, ");
  heap.refuse(0, 1);
  const std::string long_piece(5000, 'l');
  heap_text_append(text, long_piece.c_str());
  EXPECT_FALSE(heap_text_ok(text));
  EXPECT_STREQ(heap_text_string(text), "head, ");
  heap_text_clear(text);
  heap_text_append(text, long_piece.c_str());
  EXPECT_TRUE(heap_text_ok(text));
  EXPECT_EQ(heap_text_string(text), long_piece);
}

// A text never copied: a move hands its block over, the text moved from is
// left empty and sound on its heap, and one moved onto gives its own block
// back first. Every block goes back to its own heap (the memcheck and
// sanitizer runs see any that does not).
TEST(HeapText, MovesHandTheBlockOver) {
  Heap first_heap;
  Heap second_heap;
  HeapText first(first_heap);
  heap_text_append(first, "first's text, long enough to need a block of its own beyond the first sixty-four bytes");
  const std::string first_text = heap_text_string(first);
  const char* block = heap_text_string(first);

  HeapText taken(std::move(first));
  EXPECT_EQ(heap_text_string(taken), first_text);
  EXPECT_EQ(heap_text_string(taken), block);  // the same block, not a copy
  EXPECT_EQ(taken.heap, &first_heap);
  EXPECT_STREQ(heap_text_string(first), "");  // NOLINT(bugprone-use-after-move): the contract says what is left
  EXPECT_TRUE(heap_text_ok(first));
  EXPECT_EQ(first.length, 0u);
  heap_text_append(first, "used again");
  EXPECT_STREQ(heap_text_string(first), "used again");

  HeapText other(second_heap);
  heap_text_append(other, "other's");
  other = std::move(taken);
  EXPECT_EQ(heap_text_string(other), first_text);
  EXPECT_EQ(other.heap, &first_heap);
  EXPECT_STREQ(heap_text_string(taken), "");  // NOLINT(bugprone-use-after-move)

  // A failure moves with the text.
  Heap refusing;
  refusing.refuse(0, 1);
  HeapText failed(refusing);
  heap_text_append(failed, "refused");
  HeapText holder(std::move(failed));
  EXPECT_FALSE(heap_text_ok(holder));
  EXPECT_TRUE(heap_text_ok(failed));  // NOLINT(bugprone-use-after-move)
  other = std::move(holder);
  EXPECT_FALSE(heap_text_ok(other));

  // Moved onto itself, a text stays as it is.
  HeapText& same = other;
  other = std::move(same);
  EXPECT_FALSE(heap_text_ok(other));
}

// A length that cannot be held is a refusal too, not an overflow.
TEST(HeapText, ALengthBeyondASizeIsRefused) {
  Heap heap;
  HeapText text(heap);
  heap_text_append(text, "ab");
  heap_text_append(text, "c", SIZE_MAX - 1);
  EXPECT_FALSE(heap_text_ok(text));
  EXPECT_STREQ(heap_text_string(text), "ab");
}

}  // namespace
