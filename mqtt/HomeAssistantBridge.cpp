#include "mqtt/HomeAssistantBridge.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <map>
#include <mutex>

namespace orv::mqtt {

namespace net = boost::asio;

struct THaBridge::TCore : std::enable_shared_from_this<THaBridge::TCore> {
    TCore(THaDevice d, THaSources s, net::io_context& io) : device(std::move(d)), sources(std::move(s)), timer(io) {}

    // Copies: a command's answer may reach the core after the bridge is gone.
    const THaDevice device;
    THaSources sources;
    net::steady_timer timer;  // io thread only, once started
    std::atomic<bool> stopped{false};
    int feedId = 0;

    std::mutex mutex;  // guards what follows
    std::unique_ptr<IMqttConnection> connection;
    std::optional<TEqReading> reading;
    std::uint64_t readingCount = 0;     // feed readings heard: an older query's answer is not taken
    std::uint64_t presetsRevision = 0;  // of the store, as last published
    std::vector<TPreset> presets;
    // What this connection has published on each topic: only changes go out, and a
    // reconnect (or Home Assistant's birth) clears it so that everything goes out again.
    std::map<std::string, std::string> sent;

    // Under `mutex`.
    void Send(const THaMessage& message) {
        if (!connection) return;
        const auto it = sent.find(message.topic);
        if (it != sent.end() && it->second == message.payload) return;
        if (connection->Publish(message.topic, message.payload, true)) sent[message.topic] = message.payload;
    }

    THaState State() {
        THaState state;
        state.reading = reading;
        if (reading) state.preset = ActivePreset(presets, *reading, device.preamp);
        if (sources.rules) {
            state.automaticPresets = sources.rules->Enabled();
            state.why = sources.rules->PlaybackView().why;
        }
        if (sources.corrections) state.correctionOn = sources.corrections->View().on;
        if (sources.output) {
            if (const auto output = sources.output()) {
                state.output = output->description.empty() ? output->name : output->description;
                if (!output->route.empty()) state.output += ": " + output->route;
            }
        }
        return state;
    }

    // Under `mutex`: the presets as the store has them now; true when they moved on.
    bool TakePresets() {
        const std::uint64_t revision = sources.presets.Revision();
        if (revision == presetsRevision) return false;
        presetsRevision = revision;
        presets = sources.presets.List();
        return true;
    }

    // Under `mutex`: the configs (when `configs`) and every state that changed.
    void Publish(bool configs) {
        if (!connection) return;  // stopped
        if (TakePresets()) configs = true;
        if (configs) {
            std::vector<std::string> names;
            for (const TPreset& preset : presets) names.push_back(preset.name);
            for (const THaMessage& message : DiscoveryMessages(device, names)) Send(message);
        }
        for (const THaMessage& message : StateMessages(device, State())) Send(message);
    }

    // Everything again, as to a new listener: after a (re)connect and Home Assistant's birth.
    void PublishAll() {
        std::lock_guard lock(mutex);
        if (!connection) return;
        sent.clear();
        Publish(true);
        Send({AvailabilityTopic(device), "online"});
    }

    void Connected() {
        {
            std::lock_guard lock(mutex);
            if (!connection) return;
            for (const std::string& topic : CommandTopics(device)) connection->Subscribe(topic);
        }
        PublishAll();
    }

    void Heard(const TEqReading& heard) {
        std::lock_guard lock(mutex);
        reading = heard;
        ++readingCount;
        Publish(false);
    }

    // The levels as they are now, read through the door like any client's query.
    void Query() {
        std::uint64_t before = 0;
        {
            std::lock_guard lock(mutex);
            before = readingCount;
        }
        std::weak_ptr<TCore> weak = weak_from_this();
        RunCommand(sources.door, nullptr, TEqCommand::Query(), [weak, before](TCommandAnswer&& answer) {
            auto core = weak.lock();
            if (!core || !answer.Done()) return;
            std::lock_guard lock(core->mutex);
            if (core->readingCount != before) return;  // the feed has told a newer one
            core->reading = TEqReading{.levels = answer.levels, .preamp = answer.preamp};
            core->Publish(false);
        });
    }

    void Received(const TMqttMessage& message) {
        const auto input = ParseInput(device, message.topic, message.payload);
        if (!input) return;
        if (std::holds_alternative<THaAnnounce>(*input)) {
            PublishAll();
            return;
        }
        // A command kept by the broker is an old wish, not the user's now.
        if (message.retain) return;
        if (const auto* automatic = std::get_if<THaSetAutomatic>(&*input)) {
            if (sources.rules) sources.rules->SetEnabled(automatic->on);
            std::lock_guard lock(mutex);
            sent.erase(BaseTopic(device) + "/automatic/state");  // a refused change shows the old state again
            Publish(false);
            return;
        }
        if (const auto* correction = std::get_if<THaSetCorrection>(&*input)) {
            if (!sources.corrections) return;
            // The web route's own path, so the sound follows. A refusal may be told while the
            // corrections hold their lock: the state is put right on the io thread instead.
            std::weak_ptr<TCore> weak = weak_from_this();
            sources.corrections->SetOn(correction->on, [weak](const TCorrections::TAnswer&) {
                auto core = weak.lock();
                if (!core) return;
                net::post(core->timer.get_executor(), [weak] {
                    auto again = weak.lock();
                    if (!again || again->stopped.load()) return;
                    std::lock_guard lock(again->mutex);
                    again->sent.erase(BaseTopic(again->device) + "/correction/state");
                    again->Publish(false);
                });
            });
            return;
        }
        std::weak_ptr<TCore> weak = weak_from_this();
        const TEqCommand& command = std::get<TEqCommand>(*input);
        RunCommand(sources.door, &sources.presets, command, [weak](TCommandAnswer&& answer) {
            if (answer.Done()) return;  // the feed tells the change
            auto core = weak.lock();
            if (!core) return;
            // Nothing changed (no such preset, a failure): the entity goes back to the truth.
            std::lock_guard lock(core->mutex);
            core->sent.erase(BaseTopic(core->device) + "/preset/state");
            core->Publish(false);
        });
    }

    void Poll() {
        timer.expires_after(kPollInterval);
        timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
            auto core = weak.lock();
            if (ec || !core || core->stopped.load()) return;
            {
                std::lock_guard lock(core->mutex);
                core->Publish(false);
            }
            core->Poll();
        });
    }
};

THaBridge::THaBridge(THaSources sources, THaDevice device, net::io_context& io)
    : fDevice(std::move(device)), fSources(std::move(sources)), fIo(io) {}

THaBridge::~THaBridge() { Stop(); }

void THaBridge::Start(TMqttConnectOptions options, const TMqttConnectionFactory& factory,
                      std::function<void(const std::string&)> log) {
    if (fCore) return;
    auto core = std::make_shared<TCore>(fDevice, fSources, fIo);
    options.willTopic = AvailabilityTopic(fDevice);
    options.willPayload = "offline";
    TCore* raw = core.get();  // the connection's thread ends before the core goes
    TMqttEvents events{.connected = [raw] { raw->Connected(); },
                       .message = [raw](const TMqttMessage& message) { raw->Received(message); },
                       .log = std::move(log)};
    // Made outside the core's lock: the library's callbacks take its own lock before ours.
    std::unique_ptr<IMqttConnection> made = factory(options, std::move(events));  // raises: nothing started
    IMqttConnection* connection = made.get();
    {
        std::lock_guard lock(core->mutex);
        core->connection = std::move(made);
    }
    std::weak_ptr<TCore> weak = core;
    core->feedId = fSources.door.Feed().Subscribe([weak](const TEqReading& reading) {
        if (auto c = weak.lock()) c->Heard(reading);
    });
    core->Query();
    connection->Start();  // stopped only by Stop, on this thread
    net::post(fIo, [weak] {
        if (auto c = weak.lock(); c && !c->stopped.load()) c->Poll();
    });
    fCore = std::move(core);
}

void THaBridge::Stop() {
    if (!fCore) return;
    std::shared_ptr<TCore> core = std::move(fCore);
    fCore.reset();
    core->stopped.store(true);
    fSources.door.Feed().Unsubscribe(core->feedId);
    std::unique_ptr<IMqttConnection> connection;
    {
        std::lock_guard lock(core->mutex);
        connection = std::move(core->connection);
    }
    // Outside the lock: the connection's thread may be on its way into the core.
    if (connection) connection->Stop(AvailabilityTopic(fDevice), "offline");
    connection.reset();
    // The timer is the io thread's: it is cancelled there (a wait ends at the next turn anyway).
    net::post(fIo, [core] { core->timer.cancel(); });
}

}  // namespace orv::mqtt
