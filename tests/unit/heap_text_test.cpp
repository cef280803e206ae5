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
  EXPECT_STREQ(text.text(), "");
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(text.ok());
  EXPECT_EQ(&text.heap(), &heap);
  std::string expected;
  for (int index = 0; index < 1000; ++index) {
    const std::string piece = "folder" + std::to_string(index) + "; ";
    text.append(piece.c_str());
    expected += piece;
    ASSERT_EQ(text.length(), expected.size());
    ASSERT_EQ(std::strlen(text.text()), expected.size());
  }
  EXPECT_EQ(text.text(), expected);  // over 10 KB: from 64 bytes, eight blocks or more
  EXPECT_TRUE(text.ok());
  EXPECT_FALSE(text.empty());

  // Nothing, null, and bytes with a NUL among them.
  text.clear();
  text.append("");
  text.append(nullptr);
  text.append(nullptr, 0);
  EXPECT_TRUE(text.empty());
  text.append("a\0b", 3);
  EXPECT_EQ(text.length(), 3u);
  EXPECT_EQ(std::string(text.text(), 3), std::string("a\0b", 3));
  EXPECT_EQ(text.text()[3], '\0');
}

// The number of allocations a text of `length` bytes takes when it is
// built one byte at a time.
std::uint32_t allocations_for(std::size_t length) {
  Heap heap;
  heap.refuse(1000, 1);  // serves 1000: counts what it serves
  HeapText text(heap);
  for (std::size_t index = 0; index < length; ++index) {
    text.append("x");
  }
  return 1000 - heap.allocations_to_serve;
}

// A refused allocation at each step of the growth: the text is failed from
// there on, keeps exactly the appends it took before (valid and
// NUL-terminated), takes nothing more, and comes back sound after clear().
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
      const bool was_ok = text.ok();
      text.append(piece.c_str());
      if (was_ok && text.ok()) {
        kept += piece;
      }
    }
    EXPECT_FALSE(text.ok());
    EXPECT_EQ(heap.allocations_to_refuse, 0u);
    EXPECT_EQ(text.text(), kept);
    EXPECT_EQ(text.length(), kept.size());
    EXPECT_LT(kept.size(), length);
    // Once failed, even what would fit is not taken.
    text.append("");
    text.append("y");
    EXPECT_EQ(text.text(), kept);
    text.clear();
    EXPECT_TRUE(text.ok());
    EXPECT_STREQ(text.text(), "");
    text.append("again");
    EXPECT_STREQ(text.text(), "again");
    EXPECT_TRUE(text.ok());
  }
}

// An append longer than the block takes one allocation, all or nothing: a
// refused one leaves the text as it was.
TEST(HeapText, AnAppendIsTakenWholeOrNotAtAll) {
  Heap heap;
  HeapText text(heap);
  text.append("head, ");
  heap.refuse(0, 1);
  const std::string long_piece(5000, 'l');
  text.append(long_piece.c_str());
  EXPECT_FALSE(text.ok());
  EXPECT_STREQ(text.text(), "head, ");
  text.clear();
  text.append(long_piece.c_str());
  EXPECT_TRUE(text.ok());
  EXPECT_EQ(text.text(), long_piece);
}

// A text never copied: a move hands its block over, the text moved from is
// left empty and sound on its heap, and one moved onto gives its own block
// back first. Every block goes back to its own heap (the memcheck and
// sanitizer runs see any that does not).
TEST(HeapText, MovesHandTheBlockOver) {
  Heap first_heap;
  Heap second_heap;
  HeapText first(first_heap);
  first.append("first's text, long enough to need a block of its own beyond the first sixty-four bytes");
  const std::string first_text = first.text();
  const char* block = first.text();

  HeapText taken(std::move(first));
  EXPECT_EQ(taken.text(), first_text);
  EXPECT_EQ(taken.text(), block);  // the same block, not a copy
  EXPECT_EQ(&taken.heap(), &first_heap);
  EXPECT_STREQ(first.text(), "");  // NOLINT(bugprone-use-after-move): the contract says what is left
  EXPECT_TRUE(first.ok());
  EXPECT_EQ(first.length(), 0u);
  first.append("used again");
  EXPECT_STREQ(first.text(), "used again");

  HeapText other(second_heap);
  other.append("other's");
  other = std::move(taken);
  EXPECT_EQ(other.text(), first_text);
  EXPECT_EQ(&other.heap(), &first_heap);
  EXPECT_STREQ(taken.text(), "");  // NOLINT(bugprone-use-after-move)

  // A failure moves with the text.
  Heap refusing;
  refusing.refuse(0, 1);
  HeapText failed(refusing);
  failed.append("refused");
  HeapText holder(std::move(failed));
  EXPECT_FALSE(holder.ok());
  EXPECT_TRUE(failed.ok());  // NOLINT(bugprone-use-after-move)
  other = std::move(holder);
  EXPECT_FALSE(other.ok());

  // Moved onto itself, a text stays as it is.
  HeapText& same = other;
  other = std::move(same);
  EXPECT_FALSE(other.ok());
}

// A length that cannot be held is a refusal too, not an overflow.
TEST(HeapText, ALengthBeyondASizeIsRefused) {
  Heap heap;
  HeapText text(heap);
  text.append("ab");
  text.append("c", SIZE_MAX - 1);
  EXPECT_FALSE(text.ok());
  EXPECT_STREQ(text.text(), "ab");
}

}  // namespace
