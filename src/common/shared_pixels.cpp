/*
 * Allocates zeroed pixel words in a System V segment and falls back to the heap when creating or
 * attaching one fails. A segment_ left at -1 records the fallback, so the destructor knows how to
 * free data_.
 */
#include "common/shared_pixels.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <new>

namespace nimra {

std::shared_ptr<SharedPixels> SharedPixels::make(size_t count) {
  std::shared_ptr<SharedPixels> pixels(new SharedPixels());
  pixels->count_ = count;
  if (count == 0) return pixels;
  const size_t bytes = count * sizeof(uint32_t);
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id >= 0) {
    void* at = ::shmat(id, nullptr, 0);
    if (at != reinterpret_cast<void*>(-1)) {
      pixels->segment_ = id;
      pixels->data_ = static_cast<uint32_t*>(at);  // a new segment is zero-filled
      return pixels;
    }
    ::shmctl(id, IPC_RMID, nullptr);
  }
  pixels->data_ = new (std::nothrow) uint32_t[count]();
  // Null means that the heap refused too; a zero count instead returns an object whose data() is
  // null.
  if (!pixels->data_) return nullptr;
  return pixels;
}

void SharedPixels::release_segment_id() {
  if (segment_ < 0 || id_released_) return;
  ::shmctl(segment_, IPC_RMID, nullptr);
  id_released_ = true;
}

SharedPixels::~SharedPixels() {
  if (segment_ >= 0) {
    release_segment_id();
    ::shmdt(data_);
  } else {
    delete[] data_;
  }
}

}  // namespace nimra
