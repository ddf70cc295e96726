#include "Oversampler.h"
#include "kernels/KernelDispatch.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdint>

void Oversampler::prepare (int channels, int factorExponent, int maxBlockSize)
{
    jassert (channels == 1 || channels == 2);
    jassert (factorExponent >= 1 && factorExponent <= maxOversamplerStages);

    kernel = chooseOversamplerKernel();
    maxBlock = maxBlockSize;
    job = {};
    job.numChannels = channels;
    job.numStages = factorExponent;

    for (int s = 0; s < factorExponent; ++s)
        designStage (s);

    std::vector<LinePlacement> placements;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto& line = job.lines[ch];

        for (int s = 0; s < factorExponent; ++s)
        {
            const auto& taps = job.stages[s];
            placements.push_back ({ &line.up[s], 2 * taps.upHalf + 1, maxBlockSize << s });
            placements.push_back ({ &line.even[s], 2 * taps.downHalf + 1, maxBlockSize << s });
            placements.push_back ({ &line.odd[s], taps.downHalf + 1, maxBlockSize << s });
        }

        placements.push_back ({ &line.top, 0, maxBlockSize << factorExponent });
        placements.push_back ({ &line.base, thiranLag, maxBlockSize });
        placements.push_back ({ &line.delayed, thiranLag, maxBlockSize });
    }

    layOutLines (placements);
    topChannels[0] = job.lines[0].top;
    topChannels[1] = job.lines[1].top;
    setUpDelay();
    reset();
}

// The settings juce::dsp::Oversampling gives stage s at maximum quality.
void Oversampler::designStage (int s)
{
    const float widthUp = 0.10f * (s == 0 ? 0.5f : 1.0f);
    const float widthDown = 0.12f * (s == 0 ? 0.5f : 1.0f);
    const float stopbandUpDb = -90.0f + 10.0f * (float) s;
    const float stopbandDownDb = -75.0f + 10.0f * (float) s;

    using Design = juce::dsp::FilterDesign<float>;
    const auto up = Design::designFIRLowpassHalfBandEquirippleMethod (widthUp, stopbandUpDb);
    const auto down = Design::designFIRLowpassHalfBandEquirippleMethod (widthDown, stopbandDownDb);

    // Of 4 M + 3 taps, the even ones before the centre.
    const auto evenTaps = [] (const juce::dsp::FIR::Coefficients<float>& filter, float scale) {
        const int half = (int) (filter.getFilterOrder() + 1) / 4;
        jassert ((int) filter.getFilterOrder() == 4 * half + 2);
        std::vector<float> taps;

        for (int m = 0; m <= half; ++m)
            taps.push_back (scale * filter.getRawCoefficients()[2 * m]);

        return taps;
    };

    upTaps[(size_t) s] = evenTaps (*up, 2.0f);
    downTaps[(size_t) s] = evenTaps (*down, 1.0f);
    upOrders[(size_t) s] = (int) up->getFilterOrder();
    downOrders[(size_t) s] = (int) down->getFilterOrder();

    // The odd outputs of the up stage are its input delayed, which needs this.
    jassert (up->getRawCoefficients()[up->getFilterOrder() / 2] == 0.5f);

    auto& taps = job.stages[s];
    taps.up = upTaps[(size_t) s].data();
    taps.down = downTaps[(size_t) s].data();
    taps.upHalf = (int) upTaps[(size_t) s].size() - 1;
    taps.downHalf = (int) downTaps[(size_t) s].size() - 1;
    taps.downCentre = down->getRawCoefficients()[down->getFilterOrder() / 2];
}

// The latency and the Thiran all-pass that rounds it up to whole samples,
// computed as juce::dsp::Oversampling and its delay line compute them.
void Oversampler::setUpDelay()
{
    float uncompensated = 0.0f;

    for (int s = 0; s < job.numStages; ++s)
        uncompensated += (float) (upOrders[(size_t) s] + downOrders[(size_t) s]) * 0.5f / (float) (2 << s);

    float fractional = 1.0f - (uncompensated - std::floor (uncompensated));

    if (fractional == 1.0f)
        fractional = 0.0f;
    else if (fractional < 0.618f)
        fractional += 1.0f;

    latency = (int) std::lround (uncompensated + fractional);
    job.fractionalDelay = fractional > 0.0f;

    // The delay line's own split: a fraction below 0.618 borrows a whole sample.
    int whole = (int) std::floor (fractional);
    float fraction = fractional - (float) whole;

    if (fraction < 0.618f && whole >= 1)
    {
        fraction += 1.0f;
        --whole;
    }

    jassert (whole == 0); // the all-pass reads the current and the previous sample
    const float alpha = (1.0f - fraction) / (1.0f + fraction);

    // y[n] = x[n - 1] + alpha x[n] - alpha y[n - 1], substituted thiranLag - 1 times.
    const double a = alpha;
    job.thiranTaps[0] = alpha;

    for (int j = 1; j < thiranLag; ++j)
        job.thiranTaps[j] = (float) (std::pow (-a, j - 1) * (1.0 - a * a));

    job.thiranTaps[thiranLag] = (float) std::pow (-a, thiranLag - 1);
    job.thiranFeedback = (float) std::pow (-a, thiranLag);
}

// Every line in one block, each line's first new sample at the start of a
// cache line, and no two of those at the same place within a 4 KiB page: lines
// that a loop reads or writes at the same index (the two channels' lines, a
// stage's even and odd lines) then never compete for one cache set or look
// alike to the CPU's store-to-load forwarding, wherever the block lands.
void Oversampler::layOutLines (const std::vector<LinePlacement>& placements)
{
    constexpr std::size_t floatsPerCacheLine = 16, cacheLinesPerPage = 64;
    std::vector<std::size_t> starts;
    std::array<bool, cacheLinesPerPage> taken {};
    std::size_t end = 0;

    // Each line needs a place of its own within the page, or the search below would not end.
    static_assert (maxLinesPerChannel * 2 <= cacheLinesPerPage, "every line has a place of its own");
    jassert (placements.size() <= 2 * maxLinesPerChannel);

    for (const auto& line : placements)
    {
        std::size_t start = end + (std::size_t) (oversamplerLineLead + line.history);
        start = (start + floatsPerCacheLine - 1) / floatsPerCacheLine * floatsPerCacheLine;

        while (taken[(start / floatsPerCacheLine) % cacheLinesPerPage])
            start += floatsPerCacheLine;

        taken[(start / floatsPerCacheLine) % cacheLinesPerPage] = true;
        starts.push_back (start);
        end = start + (std::size_t) (line.length + oversamplerLineRoom);
    }

    storage.assign (end + floatsPerCacheLine, 0.0f);
    const auto misalignment = reinterpret_cast<std::uintptr_t> (storage.data()) % (sizeof (float) * floatsPerCacheLine);
    float* const first = storage.data() + (floatsPerCacheLine - misalignment / sizeof (float)) % floatsPerCacheLine;

    for (std::size_t i = 0; i < placements.size(); ++i)
        *placements[i].line = first + starts[i];
}

void Oversampler::reset() noexcept
{
    std::fill (storage.begin(), storage.end(), 0.0f);
}

float* const* Oversampler::processUp (const float* const* input, int n) noexcept
{
    jassert (n <= maxBlock);
    kernel.up (job, input, n);
    return topChannels;
}

void Oversampler::processDown (float* const* output, int n) noexcept
{
    jassert (n <= maxBlock);
    kernel.down (job, output, n);
}
