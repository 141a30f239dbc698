#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tamvex {

// An unbounded multi-producer queue split into a sending and a receiving side, as the voice engine
// and the connection hand media packets to each other. Sends fail once the receiving side is gone.
template <class T>
class PacketQueue {
    struct State {
        std::mutex mutex;
        std::deque<T> items;
        bool receiver_gone = false;
        std::shared_ptr<const std::function<void()>> on_send;  // the receiver's wake-up, if it wants one
    };

  public:
    class Receiver;

    class Sender {
      public:
        Sender() = default;
        bool send(T item) const {
            if (!state_) return false;
            std::shared_ptr<const std::function<void()>> wake;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->receiver_gone) return false;
                state_->items.push_back(std::move(item));
                wake = state_->on_send;
            }
            if (wake) (*wake)();
            return true;
        }

      private:
        friend class PacketQueue;
        explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    // Shared by copies; the queue closes when the last copy goes.
    class Receiver {
      public:
        Receiver() = default;
        std::optional<T> try_recv() const {
            if (!guard_) return std::nullopt;
            std::lock_guard lock(guard_->state->mutex);
            if (guard_->state->items.empty()) return std::nullopt;
            T item = std::move(guard_->state->items.front());
            guard_->state->items.pop_front();
            return item;
        }
        // Called on the sending thread after each send, outside the queue's lock.
        void set_waker(std::function<void()> wake) const {
            if (!guard_) return;
            auto fn = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
            std::lock_guard lock(guard_->state->mutex);
            guard_->state->on_send = std::move(fn);
        }
        size_t size() const {
            if (!guard_) return 0;
            std::lock_guard lock(guard_->state->mutex);
            return guard_->state->items.size();
        }

      private:
        friend class PacketQueue;
        struct Guard {
            std::shared_ptr<State> state;
            ~Guard() {
                if (!state) return;
                std::lock_guard lock(state->mutex);
                state->receiver_gone = true;
                state->items.clear();
            }
        };
        explicit Receiver(std::shared_ptr<State> s) : guard_(std::make_shared<Guard>()) {
            guard_->state = std::move(s);
        }
        std::shared_ptr<Guard> guard_;
    };

    static std::pair<Sender, Receiver> create() {
        auto s = std::make_shared<State>();
        return {Sender(s), Receiver(s)};
    }
};

using MediaBytes = std::vector<uint8_t>;

// One outgoing voice packet (a whole media packet of kind 1) with the mute generation it was made under.
struct OutgoingVoicePacket {
    MediaBytes packet;
    uint64_t generation = 0;
};

// The handle of a running voice engine that the connection keeps; copies share every member.
struct VoiceEngineHandle {
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
    PacketQueue<MediaBytes>::Sender packets_in;
    PacketQueue<OutgoingVoicePacket>::Receiver packets_out;

    bool is_running() const { return running && running->load(); }
};

}  // namespace tamvex
