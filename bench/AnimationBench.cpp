// Scene-tree walks on 100,000 nodes: the absolute position of every node and
// a recursive setVisible from the root, against plain array walks doing the
// same arithmetic (flat coordinate arrays, with parent indexes climbed for
// each node and in one forward pass for all; a flat flag array filled
// straight, and the same pre-order walk on index arrays).
#include "kelvo/gfx/Animation.h"

#include "support/Figures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

using libs::kelvo::gfx::Animation;

namespace {

class Node : public Animation {
public:
    void update(QPainter*, libs::kelvo::gfx::Sequencer*) override {}
    void handleKeyEvent(libs::kelvo::gfx::KeyEvent&) override {}
    void handleMouseEvent(libs::kelvo::gfx::MouseEvent&) override {}
    void handleFocusEvent(libs::kelvo::gfx::FocusEvent&) override {}
};

template <typename Work>
double bestNanos(int repeats, Work work)
{
    return 1e9 * kelvo_bench::bestSeconds(repeats, [&] {
               work();
               benchmark::ClobberMemory();
           });
}

} // namespace

int main()
{
    // A widget-like tree: each node takes up to 8 children, filled breadth
    // first, so the 100,000 nodes lie 6 levels deep.
    constexpr int count = 100'000;
    constexpr int fanOut = 8;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<int> parent(count, -1);
    std::vector<int32_t> xs(count);
    std::vector<int32_t> ys(count);
    nodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        nodes.push_back(std::make_unique<Node>());
        xs[i] = i % 13;
        ys[i] = i % 7;
        nodes[i]->setLocation(xs[i], ys[i]);
        if (i > 0) {
            parent[i] = (i - 1) / fanOut;
            nodes[parent[i]]->addChild(nodes[i].get());
        }
    }

    const double absolute = bestNanos(20, [&] {
        int64_t sum = 0;
        for (const auto& node : nodes)
            sum += node->getAbsoluteX() + node->getAbsoluteY();
        benchmark::DoNotOptimize(sum);
    });
    const double absoluteArray = bestNanos(20, [&] {
        int64_t sum = 0;
        for (int i = 0; i < count; ++i) {
            int64_t x = 0;
            int64_t y = 0;
            for (int at = i; at >= 0; at = parent[at]) {
                x += xs[at];
                y += ys[at];
            }
            sum += x + y;
        }
        benchmark::DoNotOptimize(sum);
    });
    // All of them at once: parents come before their children, so one
    // forward pass adds each node's offset to its parent's position.
    std::vector<int64_t> ax(count);
    std::vector<int64_t> ay(count);
    const double absolutePass = bestNanos(20, [&] {
        ax[0] = xs[0];
        ay[0] = ys[0];
        int64_t sum = ax[0] + ay[0];
        for (int i = 1; i < count; ++i) {
            ax[i] = ax[parent[i]] + xs[i];
            ay[i] = ay[parent[i]] + ys[i];
            sum += ax[i] + ay[i];
        }
        benchmark::DoNotOptimize(sum);
    });
    kelvo_bench::figure("absolute_position_array_100k", absoluteArray / count, "ns/node");
    kelvo_bench::figure("absolute_position_one_pass_100k", absolutePass / count, "ns/node");
    kelvo_bench::figure("absolute_position_tree_100k", absolute / count, "ns/node", "absolute_position_one_pass_100k",
                        absolutePass / count);
    // The same walk, set against the per-node climb through parent indexes.
    kelvo_bench::figure("absolute_position_tree_100k_vs_parent_climb", absolute / count, "ns/node",
                        "absolute_position_array_100k", absoluteArray / count);

    bool flag = false;
    const double setter = bestNanos(20, [&] {
        flag = !flag;
        nodes[0]->setVisible(flag, true);
    });
    // The same job on a flat array: every descendant's flag, then the root's.
    std::vector<char> visible(count);
    const double setterArray = bestNanos(20, [&] {
        flag = !flag;
        for (int i = 1; i < count; ++i)
            visible[i] = flag;
        visible[0] = flag;
        benchmark::DoNotOptimize(visible.data());
    });
    // The tree's own walk on index arrays: first child and next sibling,
    // pre-order with an explicit stack, a flag per node.
    std::vector<int> firstChild(count, -1);
    std::vector<int> nextSibling(count, -1);
    for (int i = count - 1; i > 0; --i) {
        nextSibling[i] = firstChild[parent[i]];
        firstChild[parent[i]] = i;
    }
    std::vector<int> stack;
    stack.reserve(count);
    const double setterWalk = bestNanos(20, [&] {
        flag = !flag;
        stack.clear();
        if (firstChild[0] >= 0)
            stack.push_back(firstChild[0]);
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            visible[at] = flag;
            if (nextSibling[at] >= 0)
                stack.push_back(nextSibling[at]);
            if (firstChild[at] >= 0)
                stack.push_back(firstChild[at]);
        }
        visible[0] = flag;
        benchmark::DoNotOptimize(visible.data());
    });
    kelvo_bench::figure("recursive_set_visible_array_100k", setterArray / count, "ns/node");
    kelvo_bench::figure("recursive_set_visible_index_walk_100k", setterWalk / count, "ns/node");
    kelvo_bench::figure("recursive_set_visible_tree_100k", setter / count, "ns/node",
                        "recursive_set_visible_array_100k", setterArray / count);
    kelvo_bench::figure("recursive_set_visible_tree_100k", setter / count, "ns/node",
                        "recursive_set_visible_index_walk_100k", setterWalk / count);
    return 0;
}
