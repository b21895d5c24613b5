#pragma once

/** A component that shows parameter values which can change without a change message: a host's
    automation writes them and tells no one. The editor's frame step asks it whether it is behind
    its values, and lets it catch up in a frame the process's FrameBudget admits. Message thread. */
class ValueFollower
{
public:
    virtual ~ValueFollower() = default;

    /** True when what it shows (or what it will show once its pending paints are done) differs
        from its values now. Cheap: it reads values and draws nothing. */
    [[nodiscard]] virtual bool isBehindItsValues() = 0;

    /** Shows its values as they are now, repainting or refreshing only what changed. */
    virtual void catchUpWithValues() = 0;

    /** An editor's frame step takes it on: from now on it may leave what changes faster than
        frames are drawn (a host's automation) to the step instead of showing every change. */
    virtual void frameStepAttached() {}
};
