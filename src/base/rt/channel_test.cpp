// One-shot, bounded and unbounded channels between tasks and plain threads.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/rt/channel.h"
#include "base/rt/eventually.h"
#include "base/rt/oneshot.h"
#include "base/rt/runtime.h"
#include "base/rt/select.h"
#include "base/rt/timeout.h"

namespace base::rt {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh fixture and so its own runtime. Test bodies run on the gtest thread while
// tasks run on the workers; a task that captures test locals by reference has to be joined before
// those locals leave scope.
class ChannelTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 4, .blocking_threads = 1}};
};

// ---------------------------------------------------------------------------------------------
// Oneshot

TEST_F(ChannelTest, oneshot_value_sent_from_a_plain_thread_reaches_a_waiting_task) {
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  auto receiver = rt.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<int> {
    auto v = co_await rx.receive();
    co_return v ? **v : -1;
  });
  // Sending only after the receiver has parked makes this test the hand-over to a waiting
  // coroutine, not the pick-up of a value already stored.
  EXPECT_TRUE(eventually([&] { return tx.receiver_waiting(); }));
  std::thread([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(std::make_unique<int>(9))); }).join();
  EXPECT_EQ(receiver.join_blocking(), 9);
}

TEST_F(ChannelTest, oneshot_receiver_sees_a_dropped_sender_as_closed) {
  // While waiting, and after the fact.
  auto [tx, rx] = oneshot<int>();
  auto receiver = rt.spawn(
      [&rx]() -> asio::awaitable<std::expected<int, ReceiveError>> { co_return co_await rx.receive(); });
  EXPECT_TRUE(eventually([&] { return tx.receiver_waiting(); }));
  { auto gone = std::move(tx); }
  // The outer value() is the task's own outcome, the inner expected is what receive() returned.
  EXPECT_EQ(receiver.join_blocking().value(), std::unexpected(ReceiveError::Closed));

  auto [tx2, rx2] = oneshot<int>();
  EXPECT_EQ(rx2.try_receive(), std::unexpected(ReceiveError::Empty));
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx2.try_receive(), std::unexpected(ReceiveError::Closed));
  EXPECT_EQ(rx2.receive_for(1s), std::unexpected(ReceiveError::Closed));
}

TEST_F(ChannelTest, oneshot_sender_sees_a_dropped_or_closed_receiver) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));

  auto [tx2, rx2] = oneshot<int>();
  rx2.close();
  EXPECT_FALSE(tx2.send(2));
}

TEST_F(ChannelTest, oneshot_blocking_receive_times_out_then_gets_the_value) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_EQ(rx.receive_for(5ms), std::unexpected(ReceiveError::TimedOut));
  std::thread sender([tx = std::move(tx)]() mutable {
    // Holds the send back until the main thread waits in receive_for() below, so the value has to
    // end a blocking wait.
    EXPECT_TRUE(eventually([&] { return tx.receiver_waiting(); }));
    tx.send(3);
  });
  EXPECT_EQ(rx.receive_for(5s), 3);
  sender.join();
}

TEST_F(ChannelTest, oneshot_receive_cancelled_leaves_the_value_for_the_next_receive) {
  auto [tx, rx] = oneshot<int>();
  rt.block_on([&]() -> asio::awaitable<void> { EXPECT_FALSE(co_await timeout(2ms, rx.receive())); });
  tx.send(4);
  EXPECT_EQ(rx.try_receive(), 4);
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Closed));
}

// ---------------------------------------------------------------------------------------------
// Channels

TEST_F(ChannelTest, channel_closes_after_the_last_sender_copy_once_drained) {
  // Room for 4 lets both sends below finish at once; the same coroutine does the receiving later,
  // so a send that had to wait here would never resume.
  auto [tx, rx] = channel<int>(4);
  rt.block_on([&]() -> asio::awaitable<void> {
    auto copy = tx;
    EXPECT_TRUE(co_await tx.send(1));
    EXPECT_TRUE(co_await copy.send(2));
    { auto gone = std::move(tx); }
    EXPECT_EQ(co_await rx.receive(), 1);
    { auto gone = std::move(copy); }
    // The sender count is now 0, but the buffered 2 keeps finished() false until it is taken; only
    // the next receive yields nullopt.
    EXPECT_EQ(co_await rx.receive(), 2);
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
  });
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Closed));
}

TEST_F(ChannelTest, bounded_send_waits_for_room) {
  auto [tx, rx] = channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  int three = 3;
  EXPECT_EQ(tx.try_send(std::move(three)), std::unexpected(SendError::Full));
  EXPECT_EQ(three, 3);  // not moved from
  auto sender = rt.spawn([&]() -> asio::awaitable<bool> { co_return co_await tx.send(3); });
  EXPECT_TRUE(eventually([&] { return rx.senders_waiting() == 1; }));
  EXPECT_FALSE(sender.is_finished());
  // Taking 1 makes pop() move the parked 3 into the buffer under the same lock: [1, 2] becomes [2,
  // 3], and the sender is woken with true.
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(sender.join_blocking(), true);
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive(), 3);
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Empty));
}

TEST_F(ChannelTest, closing_or_dropping_the_receiver_ends_sends) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  auto waiting = rt.spawn([&]() -> asio::awaitable<bool> { co_return co_await tx.send(2); });
  EXPECT_TRUE(eventually([&] { return rx.senders_waiting() == 1; }));
  // close() answers the parked send with false and never queues its 2; the 1 already in the buffer
  // is left alone.
  rx.close();
  EXPECT_EQ(waiting.join_blocking(), false);
  EXPECT_EQ(rx.senders_waiting(), 0u);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(rx.try_receive(), 1);  // what was buffered stays receivable
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Closed));

  auto [utx, urx] = unbounded_channel<int>();
  EXPECT_TRUE(utx.send(1));
  { auto gone = std::move(urx); }
  EXPECT_FALSE(utx.send(2));
}

TEST_F(ChannelTest, a_cancelled_bounded_send_drops_its_value_and_frees_its_turn) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  rt.block_on([&]() -> asio::awaitable<void> { EXPECT_FALSE(co_await timeout(2ms, tx.send(2))); });
  EXPECT_EQ(rx.try_receive(), 1);
  // Had the cancelled send kept its place, taking 1 would have pulled 2 into the only slot and
  // this would report Full.
  EXPECT_TRUE(tx.try_send(3));  // no sender still waits in line
  EXPECT_EQ(rx.try_receive(), 3);
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Empty));
}

TEST_F(ChannelTest, unbounded_channel_feeds_a_plain_thread_with_timeouts) {
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<int> timeouts{0};
  std::thread consumer([&timeouts, rx = std::move(rx)]() mutable {
    std::vector<int> got;
    for (;;) {
      auto v = rx.receive_for(20ms);
      if (v) {
        got.push_back(*v);
      } else if (v.error() == ReceiveError::TimedOut) {
        ++timeouts;
      } else {
        // Closed is reported only after the buffer is empty, so the 3 sent just before the sender
        // is dropped is still collected.
        break;
      }
    }
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  });
  tx.send(1);
  tx.send(2);
  // Nothing comes for a while: the consumer's wait times out, and the next value still arrives.
  EXPECT_TRUE(eventually([&] { return timeouts >= 1; }));
  tx.send(3);
  { auto gone = std::move(tx); }
  consumer.join();
}

TEST_F(ChannelTest, many_producers_on_tasks_and_threads_deliver_everything_once_in_order) {
  constexpr int kTasks = 8, kThreads = 3, kEach = 300;
  // Four slots for 11 producers and 3300 values in total, so sends are likely to find the buffer
  // full and have to queue for room.
  auto [tx, rx] = channel<std::pair<int, int>>(4);
  std::vector<JoinHandle<void>> producers;
  // Every task and thread owns a copy of tx; the channel can close only after the last copy and
  // the original below are gone.
  for (int p = 0; p < kTasks; ++p)
    producers.push_back(rt.spawn([p, tx]() mutable -> asio::awaitable<void> {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(co_await tx.send({p, i}));
    }));
  std::vector<std::thread> threads;
  for (int p = kTasks; p < kTasks + kThreads; ++p)
    threads.emplace_back([p, tx]() mutable {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(tx.blocking_send({p, i}));
    });
  { auto gone = std::move(tx); }
  // The receiving task gives up its wait now and then (select against a short sleep).
  auto received = rt.block_on([&]() -> asio::awaitable<std::map<int, std::vector<int>>> {
    std::map<int, std::vector<int>> by_producer;
    std::minstd_rand rng(3);
    for (;;) {
      // Sleeps of 0 to 29 microseconds, from a fixed seed so each run draws the same sequence.
      // When the sleep wins, the receive is cancelled, and an item already handed to it returns to
      // the front of the queue, which keeps the order.
      auto r = co_await select(rx.receive(), sleep(std::chrono::microseconds(rng() % 30)));
      if (r.index() == 1) continue;
      auto v = std::get<0>(std::move(r));
      if (!v) break;
      by_producer[v->first].push_back(v->second);
    }
    co_return by_producer;
  });
  for (auto& t : threads) t.join();
  for (auto& p : producers) EXPECT_TRUE(p.join_blocking().has_value());
  // Checked first because the loop below looks only at producers that appear in the map; one whose
  // values were all lost would go unnoticed there.
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kTasks + kThreads));
  std::vector<int> expected(kEach);
  // Comparing with 0 to 299 catches a lost, doubled or reordered value in one go; order between
  // different producers is not checked, since the channel promises it per sender only.
  for (int i = 0; i < kEach; ++i) expected[i] = i;
  for (auto& [p, values] : received) EXPECT_EQ(values, expected) << "producer " << p;
}

TEST_F(ChannelTest, no_item_is_lost_when_receive_races_a_sleep_in_select) {
  // One item at a time, each sent while the receiver is most likely parked: an item handed to
  // a receive that then loses its select goes back to the front of the channel.
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<int> last{0};
  auto receiver = rt.spawn([&]() -> asio::awaitable<void> {
    std::minstd_rand rng(11);
    for (;;) {
      auto r = co_await select(rx.receive(), sleep(std::chrono::microseconds(rng() % 40)));
      if (r.index() == 1) continue;
      auto v = std::get<0>(std::move(r));
      if (!v) co_return;
      EXPECT_EQ(*v, last + 1);
      last = *v;
    }
  });
  constexpr int kItems = 1500;
  bool lost = false;
  for (int i = 1; i <= kItems && !lost; ++i) {
    tx.send(i);
    // Five seconds per item is far longer than a delivery should need; a lost item then ends the
    // loop with a message instead of spinning for ever.
    auto give_up = std::chrono::steady_clock::now() + 5s;
    while (last < i && !lost) {
      if (std::chrono::steady_clock::now() > give_up) lost = true;
      std::this_thread::yield();
    }
  }
  { auto gone = std::move(tx); }
  EXPECT_FALSE(lost) << "last item seen: " << last;
  // The receiver task uses rx and last by reference; dropping tx above gives it nullopt and lets
  // it end before they go.
  EXPECT_TRUE(receiver.join_blocking().has_value());
}

}  // namespace
}  // namespace base::rt
