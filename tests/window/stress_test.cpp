/*
 * Presses the real main window hard while its scans are still walking: one test starts scans over
 * and over, the other destroys the window halfway through one. The tree is built once for the
 * suite and shared, so the tests must leave it as it is. Hooks are cleared before a test and
 * workers waited for after it, so no walk runs on into the next test or past the tree's deletion.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

#include "window/activity_indicator.h"
#include "window/button_edit.h"
#include "window/grid_panel.h"
#include "window/tform1.h"
#include "window_fixture.h"

namespace ombrel {
namespace {

// A tree big enough that a scan is still walking when the next event comes.
class StressTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        big = new test::TempTree;
        for (int f = 0; f < kFolders; ++f)
            for (int d = 0; d < 20; ++d)
                for (int i = 0; i < 10; ++i)
                    big->File(std::string("f").append(std::to_string(f)).append("/d")
                                  .append(std::to_string(d)).append("/").append(std::to_string(i)),
                              1);
    }
    static void TearDownTestSuite() {
        delete big;
        big = nullptr;
    }
    void SetUp() override { ScanController::Hooks() = {}; }
    void TearDown() override { ScanController::WaitForWorkers(); }

    static constexpr int kFolders = 24;
    static test::TempTree* big;
};

test::TempTree* StressTest::big = nullptr;

TEST_F(StressTest, ManySupersedingPressesLeaveOneScansRows) {
    test::ErrorBoxCatcher boxes;
    TForm1 form;
    form.show();
    form.RzButtonEdit1->setText(test::QPath(*big));
    // Events are handled on 10 of the 200 presses (0, 20, up to 180), so most scans are superseded
    // before anything they queued is delivered, and a few after.
    for (int i = 0; i < 200; ++i) {
        QTest::mouseClick(form.RzButtonEdit1->Button(), Qt::LeftButton);
        if (i % 20 == 0) QCoreApplication::processEvents();
    }
    ASSERT_TRUE(test::WaitFor([&] { return !form.Scans().Running(); }));
    // A superseded worker may outlast the running scan; what it queued late is delivered here,
    // before the rows are counted.
    ScanController::WaitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.Seen().empty());
    EXPECT_EQ(form.DirRec.size(), static_cast<size_t>(kFolders));
    EXPECT_EQ(form.GridPanel1->RowCount(), kFolders);
    EXPECT_EQ(form.GridPanel1->Height(), 24 * kFolders);
    // 20 x 10 files of one byte make 200 per folder, 4800 in all.
    EXPECT_EQ(form.AllSize, kFolders * 200);
    EXPECT_FALSE(form.ActivityIndicator1->isVisible());
}

TEST_F(StressTest, CloseInTheMiddleOfAScan) {
    test::Gate started;
    // Let the worker go at once; the arrival only tells that the walk has begun.
    started.Open();
    // The hook holds a reference to the local gate, so the workers must be waited for before this
    // test returns.
    ScanController::Hooks().beforeMeasure = [&started](const std::string&) { started.Arrive(); };
    auto form = std::make_unique<TForm1>();
    form->show();
    form->RzButtonEdit1->setText(test::QPath(*big));
    QTest::mouseClick(form->RzButtonEdit1->Button(), Qt::LeftButton);
    started.WaitArrived();
    EXPECT_TRUE(form->close());
    form.reset();
    ScanController::WaitForWorkers();
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace ombrel
