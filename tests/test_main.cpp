// The tests' main: a skipped test fails the run. A test that cannot run, because a tool it
// needs is missing, must not pass as if it had run; GoogleTest's own printer would report it as
// "[  SKIPPED ]", which CTest counts as a test that did not run, not as a failure. The one
// exception is a test that the build's target cannot run, which skips through
// CHUNK_TEST_SKIP_IF with its reason (target_skip.hpp): it is reported as skipped, reason and all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "target_skip.hpp"

namespace {

// Whether the test skipped through CHUNK_TEST_SKIP_IF, for what its target cannot do.
bool skipped_for_target(const ::testing::TestResult& result) {
  const std::size_t mark = std::strlen(testing_target::skip_mark);
  for (int i = 0; i < result.total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result.GetTestPartResult(i);
    if (part.skipped() && std::strncmp(part.message(), testing_target::skip_mark, mark) == 0) {
      return true;
    }
  }
  return false;
}

class no_skip_printer final : public ::testing::TestEventListener {
 public:
  explicit no_skip_printer(::testing::TestEventListener* inner) : inner_(inner) {}

  [[nodiscard]] int skipped() const { return skipped_; }

  void OnTestProgramStart(const ::testing::UnitTest& u) override { inner_->OnTestProgramStart(u); }
  void OnTestIterationStart(const ::testing::UnitTest& u, int i) override {
    inner_->OnTestIterationStart(u, i);
  }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest& u) override {
    inner_->OnEnvironmentsSetUpStart(u);
  }
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& u) override {
    inner_->OnEnvironmentsSetUpEnd(u);
  }
  void OnTestSuiteStart(const ::testing::TestSuite& s) override { inner_->OnTestSuiteStart(s); }
  void OnTestStart(const ::testing::TestInfo& t) override { inner_->OnTestStart(t); }
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    inner_->OnTestPartResult(r);
  }
  void OnTestEnd(const ::testing::TestInfo& t) override {
    if (t.result()->Skipped() && !skipped_for_target(*t.result())) {
      ++skipped_;
      std::printf("[  FAILED  ] %s.%s was skipped, which fails the run\n", t.test_suite_name(),
                  t.name());
      return;
    }
    inner_->OnTestEnd(t);
  }
  void OnTestSuiteEnd(const ::testing::TestSuite& s) override { inner_->OnTestSuiteEnd(s); }
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest& u) override {
    inner_->OnEnvironmentsTearDownStart(u);
  }
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& u) override {
    inner_->OnEnvironmentsTearDownEnd(u);
  }
  void OnTestIterationEnd(const ::testing::UnitTest& u, int i) override {
    if (skipped_ > 0) {
      std::printf("[  FAILED  ] %d test(s) skipped\n", skipped_);
      return;  // the inner summary would list them as skipped
    }
    inner_->OnTestIterationEnd(u, i);
  }
  void OnTestProgramEnd(const ::testing::UnitTest& u) override { inner_->OnTestProgramEnd(u); }

 private:
  std::unique_ptr<::testing::TestEventListener> inner_;
  int skipped_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  auto* printer = new no_skip_printer(listeners.Release(listeners.default_result_printer()));
  listeners.Append(printer);  // owned by GoogleTest from here
  const int status = RUN_ALL_TESTS();
  return status != 0 || printer->skipped() > 0 ? 1 : 0;
}
