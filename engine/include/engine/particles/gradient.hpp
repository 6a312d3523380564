#pragma once

#include <algorithm>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace engine::particles {

template <class T>
struct GradientKey {
    float ratio;  // position along the particle's life, 0 at birth, 1 at death
    T value;

    friend bool operator==(const GradientKey&, const GradientKey&) = default;
};

// Piecewise-linear values over a life ratio. Before the first key and after the
// last one the nearest key's value holds, so a one-key gradient is a constant.
template <class T>
class Gradient {
public:
    Gradient() = default;

    static Gradient constant(T value) {
        Gradient g;
        g.add_key(0.0f, value);
        return g;
    }

    // Keys stay sorted by ratio; a key added at an existing ratio goes after it,
    // which gives a hard step there.
    Gradient& add_key(float ratio, T value) {
        auto at = std::upper_bound(keys_.begin(), keys_.end(), ratio,
                                   [](float r, const GradientKey<T>& k) { return r < k.ratio; });
        keys_.insert(at, GradientKey<T>{ratio, value});
        return *this;
    }

    const std::vector<GradientKey<T>>& keys() const { return keys_; }
    bool empty() const { return keys_.empty(); }

    T sample(float ratio) const {
        if (keys_.empty()) return T{};
        if (!(ratio > keys_.front().ratio)) return keys_.front().value;  // also NaN
        for (std::size_t i = 1; i < keys_.size(); ++i) {
            const GradientKey<T>& b = keys_[i];
            if (ratio < b.ratio) {
                const GradientKey<T>& a = keys_[i - 1];
                const float t = (ratio - a.ratio) / (b.ratio - a.ratio);
                return a.value + (b.value - a.value) * t;
            }
        }
        return keys_.back().value;
    }

    friend bool operator==(const Gradient&, const Gradient&) = default;

private:
    std::vector<GradientKey<T>> keys_;
};

using ColorGradient = Gradient<glm::vec4>;
using SizeGradient = Gradient<glm::vec3>;

}  // namespace engine::particles
