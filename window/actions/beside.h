#pragma once
// Blocking work beside the UI thread: each job runs on a thread of its own and hands its result
// back to the UI thread, unless the owner has gone by then.
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ombrel {

class Beside {
public:
    explicit Beside(QObject* owner) : box_(std::make_shared<Box>()) { box_->owner = owner; }
    ~Beside() {
        std::lock_guard lock(box_->mutex);
        box_->owner = nullptr;
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    // work runs on the new thread and must not throw; done on the owner's thread. Throws
    // std::system_error when no thread can be had.
    template <class Result>
    void Run(std::function<Result()> work, std::function<void(Result)> done) {
        std::thread([box = box_, work = std::move(work), done = std::move(done)]() mutable {
            Result result = work();
            std::lock_guard lock(box->mutex);
            if (!box->owner) return;
            // Queued to the owner: Qt drops it should the owner go before it is delivered.
            QMetaObject::invokeMethod(
                box->owner,
                [done = std::move(done), result = std::move(result)]() mutable {
                    done(std::move(result));
                },
                Qt::QueuedConnection);
        }).detach();
    }

private:
    struct Box {
        std::mutex mutex;
        QObject* owner = nullptr;
    };
    std::shared_ptr<Box> box_;
};

}  // namespace ombrel
