// TaskMem: the holder of one block that a server allocated with the task allocator and handed to
// us. It frees the block with CoTaskMemFree when it is reset or destroyed.
#ifndef TAGSIFT_PLATFORM_TASK_MEM_H_
#define TAGSIFT_PLATFORM_TASK_MEM_H_

#include <cstddef>

#include "platform/com.h"

template <class T>
class TaskMem {
 public:
  TaskMem() = default;
  explicit TaskMem(T* adopted) : block_(adopted) {}
  TaskMem(const TaskMem&) = delete;
  TaskMem& operator=(const TaskMem&) = delete;
  TaskMem(TaskMem&& other) noexcept : block_(other.Release()) {}
  TaskMem& operator=(TaskMem&& other) noexcept {
    if (this != &other) {
      Reset();
      block_ = other.Release();
    }
    return *this;
  }
  ~TaskMem() { Reset(); }

  T* get() const { return block_; }
  T& operator[](std::size_t index) const { return block_[index]; }
  explicit operator bool() const { return block_ != nullptr; }

  // Frees the block now (a null block is left alone).
  void Reset() {
    if (block_ != nullptr) {
      T* old = block_;
      block_ = nullptr;
      CoTaskMemFree(old);
    }
  }

  // Gives up ownership without freeing.
  T* Release() {
    T* old = block_;
    block_ = nullptr;
    return old;
  }

  // For out-parameters: frees what is held and hands out the empty slot.
  T** Receive() {
    Reset();
    return &block_;
  }

 private:
  T* block_ = nullptr;
};

#endif  // TAGSIFT_PLATFORM_TASK_MEM_H_
