// The equalizer's filters, as a LADSPA plugin that PipeWire's filter-chain loads into the
// host (orvatone-filters.so beside the host's executable): a gain (orv_gain) and RBJ's
// peaking and shelf biquads (orv_peaking, orv_lowshelf, orv_highshelf), with the ports and
// controls ("In", "Out", "Freq", "Q", "Gain" in dB) of PipeWire's builtin ones, the same
// response, and one difference: a control set on them glides to its value over kRampMs
// (TControlRamp) instead of stepping at the next cycle, so that no change clicks.
#include "platform/pipewire/ControlRamp.h"

#include <ladspa.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

using orv::TControlRamp;

// Long enough that a 20 dB change moves 0.05 dB a sample, short enough to be heard as at once.
constexpr double kRampMs = 10;

enum TPort : unsigned long { kOut = 0, kIn = 1, kFreq = 2, kQ = 3, kGain = 4 };
enum class TKind { gain, peaking, lowShelf, highShelf };

struct TFilter {
    TKind kind = TKind::gain;
    double rate = 48000;
    std::uint32_t rampSamples = 480;
    std::array<LADSPA_Data*, 5> ports{};
    bool fresh = true;  // the controls are taken as they stand at the first run
    std::array<float, 3> seen{};  // Freq, Q, Gain as last read
    TControlRamp freq, q, gain;   // freq as log2 of Hz: a glide is even across octaves
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    float Control(TPort port) const { return ports[port] ? *ports[port] : 0.0f; }

    // RBJ's audio EQ cookbook, as PipeWire's builtin filters have it; a band at 0 Hz or at
    // or beyond Nyquist is its shelf's plain gain (or none).
    void Coefficients() {
        const double a = std::pow(10.0, gain.Value() / 40.0);
        if (kind == TKind::gain) {
            b0 = a * a;
            b1 = b2 = a1 = a2 = 0;
            return;
        }
        const double hz = std::exp2(freq.Value());
        const double w0 = 2 * M_PI * hz / rate;
        const double quality = q.Value();
        if (!(hz > 0 && w0 < M_PI) || quality <= 0) {
            const bool gainAll = (kind == TKind::highShelf && !(hz > 0)) || (kind == TKind::lowShelf && !(w0 < M_PI));
            b0 = gainAll ? a * a : 1;
            b1 = b2 = a1 = a2 = 0;
            return;
        }
        const double c = std::cos(w0), alpha = std::sin(w0) / (2 * quality);
        double n0, n1, n2, d0, d1, d2;
        if (kind == TKind::peaking) {
            n0 = 1 + alpha * a, n1 = -2 * c, n2 = 1 - alpha * a;
            d0 = 1 + alpha / a, d1 = -2 * c, d2 = 1 - alpha / a;
        } else {
            const double t = 2 * std::sqrt(a) * alpha;
            const double sign = kind == TKind::lowShelf ? 1 : -1;
            n0 = a * ((a + 1) - sign * (a - 1) * c + t);
            n1 = sign * 2 * a * ((a - 1) - sign * (a + 1) * c);
            n2 = a * ((a + 1) - sign * (a - 1) * c - t);
            d0 = (a + 1) + sign * (a - 1) * c + t;
            d1 = -sign * 2 * ((a - 1) + sign * (a + 1) * c);
            d2 = (a + 1) + sign * (a - 1) * c - t;
        }
        b0 = n0 / d0, b1 = n1 / d0, b2 = n2 / d0, a1 = d1 / d0, a2 = d2 / d0;
    }

    void TakeControls() {
        const std::array<float, 3> now{Control(kFreq), Control(kQ), Control(kGain)};
        if (!fresh && now == seen) return;
        const double logHz = now[0] > 0 ? std::log2(static_cast<double>(now[0])) : -1e9;
        const std::uint32_t samples = fresh ? 0 : rampSamples;
        // A band moved to or from 0 Hz has no glide over octaves: it jumps.
        const bool jumpFreq = now[0] <= 0 || seen[0] <= 0;
        freq.Set(logHz, jumpFreq ? 0 : samples);
        q.Set(now[1], samples);
        gain.Set(now[2], samples);
        seen = now;
        fresh = false;
        Coefficients();
    }

    void Run(unsigned long count) {
        TakeControls();
        const LADSPA_Data* in = ports[kIn];
        LADSPA_Data* out = ports[kOut];
        if (!in || !out) return;
        for (unsigned long i = 0; i < count; ++i) {
            if (freq.Moving() || q.Moving() || gain.Moving()) {
                freq.Advance(1);
                q.Advance(1);
                gain.Advance(1);
                Coefficients();
            }
            // Direct form I: a coefficient change acts on the signal, not on a state made
            // with the coefficients before (in place: `in` may be `out`).
            const double x = in[i];
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            out[i] = static_cast<LADSPA_Data>(y);
        }
        // Silence decays into denormals, which are slow on every core; they are zero here.
        if (std::fabs(y1) < 1e-20 && std::fabs(y2) < 1e-20) y1 = y2 = 0;
    }
};

LADSPA_Handle Instantiate(const LADSPA_Descriptor* descriptor, unsigned long rate) {
    auto* filter = new (std::nothrow) TFilter;
    if (!filter) return nullptr;
    filter->kind = static_cast<TKind>(reinterpret_cast<std::uintptr_t>(descriptor->ImplementationData));
    filter->rate = static_cast<double>(rate);
    filter->rampSamples = static_cast<std::uint32_t>(std::lround(filter->rate * kRampMs / 1000));
    return filter;
}

void ConnectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    auto* filter = static_cast<TFilter*>(handle);
    // The gain has no Freq and Q: its third port is the Gain.
    if (filter->kind == TKind::gain && port == kFreq) port = kGain;
    if (port < filter->ports.size()) filter->ports[port] = data;
}

void Activate(LADSPA_Handle handle) {
    auto* filter = static_cast<TFilter*>(handle);
    filter->fresh = true;
    filter->x1 = filter->x2 = filter->y1 = filter->y2 = 0;
}

void Run(LADSPA_Handle handle, unsigned long count) { static_cast<TFilter*>(handle)->Run(count); }

void Cleanup(LADSPA_Handle handle) { delete static_cast<TFilter*>(handle); }

constexpr LADSPA_PortDescriptor kAudioOut = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortDescriptor kAudioIn = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortDescriptor kControlIn = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
constexpr LADSPA_PortRangeHintDescriptor kBounded = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;

const LADSPA_PortDescriptor kBiquadPorts[] = {kAudioOut, kAudioIn, kControlIn, kControlIn, kControlIn};
const char* const kBiquadNames[] = {"Out", "In", "Freq", "Q", "Gain"};
const LADSPA_PortRangeHint kBiquadHints[] = {
    {0, 0, 0},
    {0, 0, 0},
    {kBounded | LADSPA_HINT_DEFAULT_440, 0.0f, 24000.0f},
    {kBounded | LADSPA_HINT_DEFAULT_1, 0.0f, 10.0f},
    {kBounded | LADSPA_HINT_DEFAULT_0, -120.0f, 20.0f},
};
const LADSPA_PortDescriptor kGainPorts[] = {kAudioOut, kAudioIn, kControlIn};
const char* const kGainNames[] = {"Out", "In", "Gain"};
const LADSPA_PortRangeHint kGainHints[] = {
    {0, 0, 0},
    {0, 0, 0},
    {kBounded | LADSPA_HINT_DEFAULT_0, -120.0f, 20.0f},
};

LADSPA_Descriptor Describe(unsigned long id, const char* label, const char* name, TKind kind) {
    const bool gain = kind == TKind::gain;
    LADSPA_Descriptor d{};
    d.UniqueID = id;
    d.Label = label;
    d.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    d.Name = name;
    d.Maker = "Orvatone";
    d.Copyright = "None";
    d.PortCount = gain ? 3 : 5;
    d.PortDescriptors = gain ? kGainPorts : kBiquadPorts;
    d.PortNames = gain ? kGainNames : kBiquadNames;
    d.PortRangeHints = gain ? kGainHints : kBiquadHints;
    d.ImplementationData = reinterpret_cast<void*>(static_cast<std::uintptr_t>(kind));
    d.instantiate = Instantiate;
    d.connect_port = ConnectPort;
    d.activate = Activate;
    d.run = Run;
    d.cleanup = Cleanup;
    return d;
}

// Ids from LADSPA's range for local, unregistered plugins.
const LADSPA_Descriptor kDescriptors[] = {
    Describe(4060, "orv_gain", "Orvatone gain", TKind::gain),
    Describe(4061, "orv_peaking", "Orvatone peaking", TKind::peaking),
    Describe(4062, "orv_lowshelf", "Orvatone low shelf", TKind::lowShelf),
    Describe(4063, "orv_highshelf", "Orvatone high shelf", TKind::highShelf),
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index < std::size(kDescriptors) ? &kDescriptors[index] : nullptr;
}
