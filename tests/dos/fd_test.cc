/*
 * Checks that a descriptor wrapper closes what it owns once and only once, whether ownership ends
 * by scope, move, release or reset. The tests keep the raw number beside the wrapper and ask the
 * kernel whether it is still open.
 */
#include "sys/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool is_open(int fd) {
  // F_GETFD only reads the descriptor's flags, so it fails on a closed number and changes nothing
  // on an open one.
  return fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, ClosesWhatItOwnsExactlyOnce) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    vmt::sys::Fd a(raw);
    vmt::sys::Fd b(std::move(a));
    EXPECT_FALSE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(b.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(Fd, ReleaseGivesUpWithoutClosing) {
  vmt::sys::Fd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  int raw = fd.release();
  EXPECT_FALSE(fd);
  EXPECT_TRUE(is_open(raw));
  // The wrapper has given the descriptor up, so nothing else will close it.
  close(raw);
}

TEST(Fd, ResetAndMoveAssignmentCloseTheOldDescriptor) {
  int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int third = open("/dev/null", O_RDONLY | O_CLOEXEC);
  vmt::sys::Fd fd(first);
  fd.reset(second);
  EXPECT_FALSE(is_open(first));
  EXPECT_EQ(fd.get(), second);

  fd = vmt::sys::Fd(third);
  EXPECT_FALSE(is_open(second));
  EXPECT_EQ(fd.get(), third);

  fd.reset();
  EXPECT_FALSE(fd);
  EXPECT_FALSE(is_open(third));
}

}  // namespace
