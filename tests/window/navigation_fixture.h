#pragma once
// A shown window over a small tree, with every walk recorded and, on demand, held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "measure/export/export_write.h"
#include "measure/fs/listing.h"
#include "measure/walk/scan.h"
#include "window/button_edit.h"
#include "window/grid_panel.h"
#include "window/result_scroll_box.h"
#include "window/tform1.h"
#include "window_fixture.h"

namespace ombrel {

// root: big (600,000 bytes: big/deep/a.bin and big/b.bin), "caf\xe9" (300,000 in
// caf\xe9/inner/c.bin), and 100,000 bytes of loose files.
class NavigationTest : public testing::Test {
protected:
    void SetUp() override {
        ScanController::Hooks() = {};
        // These steps are checked as walks; answers from the kept folders have tests of their own.
        ScanController::Hooks().answerFromKept = false;
        ScanController::Hooks().beforeMeasure = [this](const std::string& dirname) {
            std::shared_ptr<test::Gate> gate;
            {
                std::lock_guard lock(mutex);
                measured.push_back(dirname);
                gate = hold;
            }
            if (gate) gate->Arrive();
        };
        tree.File("big/deep/a.bin", 500'000);
        tree.File("big/b.bin", 100'000);
        tree.File("caf\xe9/inner/c.bin", 300'000);
        tree.File("loose.txt", 100'000);
        form = std::make_unique<TForm1>();
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        view = form->ScrollBox1;
    }
    void TearDown() override {
        Release();
        form.reset();
        ScanController::WaitForWorkers();
        ScanController::Hooks() = {};
        QCoreApplication::processEvents();
    }
    void Press(const std::string& path) {
        form->RzButtonEdit1->setText(QString::fromStdString(path));
        QTest::mouseClick(form->RzButtonEdit1->Button(), Qt::LeftButton);
        ASSERT_TRUE(Finished());
    }
    bool Finished() {
        return test::WaitFor([this] { return !form->Scans().Running(); });
    }
    // The name of the current row, and the folder measured last, as bytes.
    std::string Current() const {
        const int row = view->CurrentRow();
        return row < 0 ? "(none)" : form->GridPanel1->Row(row).name;
    }
    std::string LastMeasured() {
        std::lock_guard lock(mutex);
        return measured.empty() ? "" : measured.back();
    }
    // From now on each walk waits, once it is recorded, until Release.
    void Hold() {
        std::lock_guard lock(mutex);
        measured.clear();
        hold = std::make_shared<test::Gate>();
    }
    void Release() {
        std::shared_ptr<test::Gate> gate;
        {
            std::lock_guard lock(mutex);
            gate = std::exchange(hold, nullptr);
        }
        if (gate) gate->Open();
    }
    // The tree's export, as scan.json in out; its path.
    std::string Export(const test::TempTree& out) const {
        const std::string file = out.Path("scan.json");
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        WriteExport(tree.root(), fd, out.root(), "test");
        close(fd);
        return file;
    }
    // Rows by name: as a fresh walk gives them, and as shown.
    static std::map<std::string, int64_t> Fresh(const std::string& dir) {
        const ScanResult r = MeasureScan(dir, GetDirectories(dir));
        std::map<std::string, int64_t> rows;
        for (const auto& row : r.rows) rows[row.name] = row.size;
        return rows;
    }
    std::map<std::string, int64_t> Shown() const {
        std::map<std::string, int64_t> rows;
        for (const auto& row : form->DirRec) rows[row.name] = row.size;
        return rows;
    }
    QPoint RowCentre(int row) const {
        return view->visualRect(form->GridPanel1->index(row)).center();
    }
    void DoubleClick(const std::string& name) {
        const int row = form->GridPanel1->RowOfFolder(name);
        ASSERT_GE(row, 0) << name;
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, RowCentre(row));
    }
    void Key(QWidget* on, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        on->setFocus();
        QTest::keyClick(on, key, mods);
    }

    test::ErrorBoxCatcher boxes;
    test::TempTree tree;
    std::unique_ptr<TForm1> form;
    ResultScrollBox* view = nullptr;
    std::mutex mutex;
    std::vector<std::string> measured;
    std::shared_ptr<test::Gate> hold;
};

}  // namespace ombrel
