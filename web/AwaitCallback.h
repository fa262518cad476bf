// A coroutine's wait for work that answers through a callback (the door, the API): no trip
// through the io queue when the answer comes at once, from the call itself; otherwise the
// coroutine resumes on its own executor when the callback runs, on whatever thread.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orv::web {

// `start(answer)` begins the work; the work calls `answer` exactly once.
template <class T>
boost::asio::awaitable<T> AwaitCallback(std::function<void(std::function<void(T&&)>)> start) {
    struct TCall {
        std::mutex mutex;  // guards the three below
        std::optional<T> value;
        bool finished = false;
        std::function<void()> resume;  // set when the caller waits
    };
    auto call = std::make_shared<TCall>();
    start([call](T&& value) {
        std::function<void()> resume;
        {
            std::lock_guard lock(call->mutex);
            call->value.emplace(std::move(value));
            call->finished = true;
            resume = std::move(call->resume);
        }
        if (resume) resume();
    });
    {
        std::lock_guard lock(call->mutex);
        if (call->finished) co_return std::move(*call->value);
    }
    auto initiate = [call](auto handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void()> resume = [shared, executor] {
            boost::asio::post(executor, [shared]() mutable { (*shared)(); });
        };
        std::unique_lock lock(call->mutex);
        if (call->finished) {
            lock.unlock();
            resume();
            return;
        }
        call->resume = std::move(resume);
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiate,
                                                                                      boost::asio::use_awaitable);
    std::lock_guard lock(call->mutex);
    co_return std::move(*call->value);
}

}  // namespace orv::web
