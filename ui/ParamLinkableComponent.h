#pragma once

/** Marks components whose presses link a parameter while link mode is on. */
class ParamLinkableComponent
{
public:
    virtual ~ParamLinkableComponent() = default;
};
