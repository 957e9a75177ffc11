// The worker pool and background jobs: every queued task runs, results are reported once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "ai/ai_requests.h"
#include "ai_test_support.h"

namespace {

using namespace std::chrono_literals;
using ai_test::ScratchDir;
using ai_test::writeText;

TEST(AIThreadPool, DestructionRunsEveryQueuedTask) {
  std::atomic<int> done{0};
  std::vector<std::future<int>> futures;
  {
    sorrel::AIThreadPool pool(1);
    for (int i = 0; i < 40; ++i) {
      futures.push_back(pool.submit([&done, i] {
        std::this_thread::sleep_for(1ms);
        done.fetch_add(1);
        return i * i;
      }));
    }
  }
  EXPECT_EQ(done.load(), 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(futures[i].get(), i * i);
}

TEST(AIThreadPool, ExceptionsArriveInTheFuture) {
  sorrel::AIThreadPool pool(0);  // counts as one worker
  auto failing = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  auto fine = pool.submit([] { return 7; });
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(fine.get(), 7);
  EXPECT_GE(sorrel::aiDefaultThreadCount(), 1u);
}

sorrel::AIJobStatus waitForJob(std::int32_t id) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    sorrel::AIJobStatus status = sorrel::aiCollectJob(id);
    if (status.state != sorrel::AIJobState::Running) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "job " << id << " did not finish";
      return status;
    }
    std::this_thread::sleep_for(1ms);
  }
}

TEST(AIJobs, PolledToCompletionReportedOnceThenUnknown) {
  ScratchDir dir;
  writeText(dir.file("abc.txt"), "abc");
  sorrel::AIRequest good;
  good.filePath = dir.file("abc.txt");
  good.hasTextInput = true;
  good.textInput = "ab";
  good.dataSize = 2;
  good.genLength = 4;
  sorrel::AIRequest bad;  // no training file

  // This test runs in its own process: the first job is 1.
  const std::int32_t first = sorrel::aiSubmitJob(good);
  const std::int32_t second = sorrel::aiSubmitJob(bad);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(sorrel::aiCollectJob(999).state, sorrel::AIJobState::Unknown);

  const sorrel::AIJobStatus a = waitForJob(first);
  ASSERT_EQ(a.state, sorrel::AIJobState::Finished);
  EXPECT_TRUE(a.result.success);
  EXPECT_EQ(a.result.text, "abcabc");
  EXPECT_EQ(a.result.model, sorrel::aiTrainModel("abc", 2));
  EXPECT_EQ(sorrel::aiCollectJob(first).state, sorrel::AIJobState::Unknown);

  const sorrel::AIJobStatus b = waitForJob(second);
  ASSERT_EQ(b.state, sorrel::AIJobState::Finished);
  EXPECT_FALSE(b.result.success);
  EXPECT_EQ(b.result.error, "filePath is required for training");
  EXPECT_EQ(sorrel::aiCollectJob(second).state, sorrel::AIJobState::Unknown);

  // Many jobs at once each report their own result.
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 20; ++i) {
    sorrel::AIRequest r = good;
    r.genLength = i;
    ids.push_back(sorrel::aiSubmitJob(r));
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ids[i], 3 + i);
    const sorrel::AIJobStatus s = waitForJob(ids[i]);
    ASSERT_TRUE(s.result.success);
    EXPECT_EQ(s.result.text, ("ab" + std::string("cabcabcabcabcabcabcabc")).substr(0, 2 + i));
  }
}

// Jobs left unpolled at exit still run to the end: the pool finishes its queue before the process
// ends. The child writes a file from its last job after main has returned. The child is a fresh run
// of this binary: a forked copy of this process would inherit the pool an earlier test started,
// without the worker threads behind it. It runs this body again from the top, so the folder it
// writes to comes to it through the environment.
TEST(AIJobs, ExitWaitsForQueuedJobs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir own;
  constexpr const char* kFolderVariable = "SORREL_AI_EXIT_TEST_DIR";
  ::setenv(kFolderVariable, own.dir().c_str(), 0);  // the child keeps its parent's
  const std::string folder = ::getenv(kFolderVariable);
  const std::string training = folder + "/abc.txt";
  const std::string out = folder + "/last.model";
  writeText(training, "abc");
  EXPECT_EXIT(
      {
        sorrel::AIRequest slow;
        slow.filePath = training;
        slow.dataSize = 2;
        for (int i = 0; i < 30; ++i) sorrel::aiSubmitJob(slow);
        slow.saveModel = true;
        slow.modelPath = out;
        sorrel::aiSubmitJob(slow);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv(kFolderVariable);
  EXPECT_EQ(ai_test::readText(out).size(), std::string("ab|c:1\nbc|a:1\nca|b:1").size());
}

}  // namespace
