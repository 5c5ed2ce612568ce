#pragma once
// Hands work from a worker thread to an object on the UI thread, which may be gone by then:
// Close (from the object's destructor) makes later posts do nothing.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <mutex>
#include <utility>

namespace ombrel {

class Mailbox {
public:
    explicit Mailbox(QObject* owner) : owner_(owner) {}
    void Close() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }
    // Queued to the owner: if it is destroyed before delivery, Qt drops the event.
    void Post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (owner_) QMetaObject::invokeMethod(owner_, std::move(fn), Qt::QueuedConnection);
    }

private:
    std::mutex mutex_;
    QObject* owner_;
};

}  // namespace ombrel
