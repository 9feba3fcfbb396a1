// The staging queue against a plain deque: order kept across wrap-around and growth.

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

#include "platform/wininet/bytequeue.h"

namespace wininettest {
namespace {

using wininet::ByteQueue;

std::string Bytes(size_t n, unsigned& next) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(next++ * 131u >> 3);
  return s;
}

TEST(ByteQueueTest, GrowingWhileWrappedKeepsTheOrder) {
  ByteQueue q;
  unsigned next = 0;
  const std::string a = Bytes(12 * 1024, next);
  q.Push(a.data(), a.size());
  std::string out(10 * 1024, '\0');
  ASSERT_EQ(q.Pop(out.data(), out.size()), out.size());
  // Wraps past the end of the first 16 KiB ring, then outgrows it with the wrapped part inside.
  const std::string b = Bytes(8 * 1024, next);
  const std::string c = Bytes(40 * 1024, next);
  q.Push(b.data(), b.size());
  q.Push(c.data(), c.size());
  const std::string expected = a.substr(10 * 1024) + b + c;
  ASSERT_EQ(q.Size(), expected.size());
  std::string rest(expected.size() + 100, '\0');
  ASSERT_EQ(q.Pop(rest.data(), rest.size()), expected.size());
  rest.resize(expected.size());
  EXPECT_EQ(rest, expected);
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.Pop(rest.data(), 1), 0u);
}

TEST(ByteQueueTest, RandomPushesAndPopsMatchADeque) {
  // Chunk sizes around a receive's and a reader's, as a transfer interleaves them.
  std::mt19937 random(20261222);
  std::uniform_int_distribution<size_t> pushSize(0, 70 * 1024), popSize(0, 20 * 1024);
  ByteQueue q;
  std::deque<char> model;
  unsigned next = 0;
  for (int step = 0; step < 2000; ++step) {
    if (random() % 2 == 0 && model.size() < 512 * 1024) {
      const std::string in = Bytes(pushSize(random), next);
      q.Push(in.data(), in.size());
      model.insert(model.end(), in.begin(), in.end());
    } else {
      std::string out(popSize(random), '\0');
      const size_t n = q.Pop(out.data(), out.size());
      ASSERT_EQ(n, std::min(out.size(), model.size())) << "step " << step;
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(n), model.begin())) << "step " << step;
      model.erase(model.begin(), model.begin() + static_cast<long>(n));
    }
    ASSERT_EQ(q.Size(), model.size());
    if (step % 500 == 499) {
      q.Clear();
      model.clear();
    }
  }
}

}  // namespace
}  // namespace wininettest
