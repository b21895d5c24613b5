#pragma once

/** Marks the value notifications a thread sends while it tells the host about a value the
    plug-in repaired on the host's behalf (a host write quantised, or a band edge moved by a write
    of the other edge), as opposed to a value a user edited in the plug-in.

    A host takes an edit as its newest value: one told from the plug-in's message thread while the
    host restores a state or writes the parameter on its own thread would arrive after that call
    and win over it. A repaired value is therefore not told as an edit: the VST3 client asks the
    host to reread the value, which the host does on its own thread, where nothing it did since
    can be overtaken. */
class HostValueReport
{
public:
    /** While it lives, value notifications sent on this thread are reports of repaired values. */
    class Scope
    {
    public:
        Scope() noexcept;
        ~Scope();
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        bool previous;
    };

    /** True while this thread reports a repaired value. Any thread. */
    [[nodiscard]] static bool isRepairReport() noexcept;
};
