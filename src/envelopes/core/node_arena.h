// Nodes made together (the copies of one align, the nodes of one read) are
// placed side by side in a few large blocks instead of one allocation each;
// a block is released with the last node that lives in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace ondulix {

class NodeArena final {
  struct Block;

 public:
  // `expected_bytes`: about what the nodes will take; it sizes the blocks.
  explicit NodeArena(std::size_t expected_bytes);
  ~NodeArena();
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Bytes a node of type T takes here, with its reference counts.
  template <class T>
  static constexpr std::size_t footprint() {
    return sizeof(T) + kCountsRoom;
  }

  // A node owned by a shared reference, like std::make_shared.
  template <class T, class... Args>
  std::shared_ptr<T> make(Args&&... args) {
    make_room(footprint<T>());
    return std::allocate_shared<T>(Allocator<T>{block_}, std::forward<Args>(args)...);
  }

  // Made in `arena`, or by std::make_shared when there is none.
  template <class T, class... Args>
  static std::shared_ptr<T> make_in(NodeArena* arena, Args&&... args) {
    if (arena) return arena->make<T>(std::forward<Args>(args)...);
    return std::make_shared<T>(std::forward<Args>(args)...);
  }

 private:
  // Room for what std::allocate_shared puts beside the node: the counts and
  // this allocator.
  static constexpr std::size_t kCountsRoom = 64;

  // Every allocation counts as one owner of its block until it is
  // deallocated, from whatever thread releases the node.
  template <class T>
  struct Allocator {
    using value_type = T;
    Block* block;

    explicit Allocator(Block* b) noexcept : block(b) {}
    template <class U>
    Allocator(const Allocator<U>& other) noexcept : block(other.block) {}

    T* allocate(std::size_t n) { return static_cast<T*>(take(block, n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept { release(block, 1); }
    template <class U>
    bool operator==(const Allocator<U>& other) const noexcept {
      return block == other.block;
    }
  };

  void make_room(std::size_t bytes);
  void retire();
  static void* take(Block* block, std::size_t bytes, std::size_t align);
  static void release(Block* block, std::size_t owners) noexcept;

  std::size_t block_bytes_;
  Block* block_ = nullptr;
};

}  // namespace ondulix
