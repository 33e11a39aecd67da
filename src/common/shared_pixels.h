#pragma once

// 32-bit pixels that the display server can read where they lie: a System V shared memory
// segment for the X server to attach (MIT-SHM) where one can be had, the heap otherwise. A
// segment is the user's own (mode 0600) and is marked to go with its last detach once the
// server has it, so none outlives the processes using it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nimra {

class SharedPixels {
 public:
  // `count` words, all zero. Any thread.
  static std::shared_ptr<SharedPixels> make(size_t count);
  ~SharedPixels();
  SharedPixels(const SharedPixels&) = delete;
  SharedPixels& operator=(const SharedPixels&) = delete;

  uint32_t* data() { return data_; }
  const uint32_t* data() const { return data_; }
  size_t size() const { return count_; }
  // The segment's id, for the server to attach; -1 on the heap.
  int segment() const { return segment_; }
  // Once the server has attached it: gone with the last detach from now on. Its id no longer
  // names it for anyone else to attach.
  void release_segment_id();

 private:
  SharedPixels() = default;
  uint32_t* data_ = nullptr;
  size_t count_ = 0;
  int segment_ = -1;
  bool id_released_ = false;
};

}  // namespace nimra
