#include "common/shared_pixels.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>

using nimra::SharedPixels;

// The screen's picture in a segment: zeroed, the user's alone, the same memory for whoever
// attaches it by its id (as the X server does), and gone once its holder is.
TEST(SharedPixels, ASegmentOnlyTheUserMayAttachSharedInPlaceAndGoneWithItsHolder) {
  auto pixels = SharedPixels::make(1920 * 4);
  ASSERT_TRUE(pixels);
  ASSERT_GE(pixels->segment(), 0) << "this machine has System V shared memory";
  const int id = pixels->segment();
  for (size_t i = 0; i < pixels->size(); ++i) ASSERT_EQ(pixels->data()[i], 0u) << i;

  shmid_ds info{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(info.shm_perm.uid, geteuid());
  EXPECT_GE(info.shm_segsz, 1920u * 4 * sizeof(uint32_t));

  void* other = shmat(id, nullptr, 0);
  ASSERT_NE(other, reinterpret_cast<void*>(-1));
  pixels->data()[7] = 0xff102030u;
  EXPECT_EQ(static_cast<const uint32_t*>(other)[7], 0xff102030u);

  // Marked once the other side has it: still there for both, and the last detach ends it.
  pixels->release_segment_id();
  EXPECT_EQ(static_cast<const uint32_t*>(other)[7], 0xff102030u);
  pixels.reset();
  EXPECT_EQ(static_cast<const uint32_t*>(other)[7], 0xff102030u);
  ASSERT_EQ(shmdt(other), 0);
  errno = 0;
  EXPECT_EQ(shmctl(id, IPC_STAT, &info), -1);
  EXPECT_TRUE(errno == EINVAL || errno == EIDRM) << errno;
}

// Dropped without the server ever attaching it, no segment is left behind.
TEST(SharedPixels, ASegmentNeverAttachedIsNotLeftBehind) {
  auto pixels = SharedPixels::make(16);
  ASSERT_TRUE(pixels);
  const int id = pixels->segment();
  ASSERT_GE(id, 0);
  pixels.reset();
  shmid_ds info{};
  EXPECT_EQ(shmctl(id, IPC_STAT, &info), -1);
}

TEST(SharedPixels, NoPixelsNeedNoSegment) {
  auto pixels = SharedPixels::make(0);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->size(), 0u);
  EXPECT_EQ(pixels->segment(), -1);
}
