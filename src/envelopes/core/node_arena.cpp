#include "node_arena.h"

#include <algorithm>
#include <cstdint>

#include "huge_pages.h"

namespace ondulix {

namespace {

constexpr std::size_t kMinBlock = 1024;
// A count no block reaches: while a block is being filled its owners are
// counted from here down, so a node released early never frees the block.
constexpr std::size_t kFilling = std::size_t{1} << 62;

std::size_t round_up(std::size_t v, std::size_t to) { return (v + to - 1) / to * to; }

}  // namespace

struct NodeArena::Block {
  std::atomic<std::size_t> owners{kFilling};
  std::size_t allocated = 0;  // touched by the filling thread only
  std::size_t used;
  std::size_t capacity;
  bool huge;
};

NodeArena::NodeArena(std::size_t expected_bytes)
    // Large batches use blocks of one huge page each, which cost one page
    // fault instead of hundreds, and bound what a few long-lived nodes keep.
    : block_bytes_(expected_bytes >= kHugePage ? kHugePage
                                               : std::max(kMinBlock, expected_bytes + 256)) {}

NodeArena::~NodeArena() { retire(); }

void NodeArena::make_room(std::size_t bytes) {
  if (block_ && block_->capacity - block_->used >= bytes + alignof(std::max_align_t)) return;
  retire();
  const bool huge = block_bytes_ >= kHugePage;
  void* memory = huge ? ::operator new (block_bytes_, std::align_val_t{kHugePage})
                      : ::operator new (block_bytes_, std::align_val_t{alignof(Block)});
  if (huge) advise_huge_pages(memory, block_bytes_);
  block_ = ::new (memory) Block;
  block_->used = round_up(sizeof(Block), alignof(std::max_align_t));
  block_->capacity = block_bytes_;
  block_->huge = huge;
}

void NodeArena::retire() {
  if (!block_) return;
  Block* block = std::exchange(block_, nullptr);
  // From here on only the nodes' own releases remain.
  release(block, kFilling - block->allocated);
}

void* NodeArena::take(Block* block, std::size_t bytes, std::size_t align) {
  const std::size_t at = round_up(block->used, align);
  if (at + bytes > block->capacity) throw std::bad_alloc();
  block->used = at + bytes;
  ++block->allocated;
  return reinterpret_cast<char*>(block) + at;
}

void NodeArena::release(Block* block, std::size_t owners) noexcept {
  if (block->owners.fetch_sub(owners, std::memory_order_acq_rel) != owners) return;
  const bool huge = block->huge;
  block->~Block();
  if (huge) {
    ::operator delete (static_cast<void*>(block), std::align_val_t{kHugePage});
  } else {
    ::operator delete (static_cast<void*>(block), std::align_val_t{alignof(Block)});
  }
}

}  // namespace ondulix
