/*
 * Holds the state that description rules ask a plug for in public fields, so a test sets a field,
 * calls a rule through head and checks the answer. The two change callbacks append to vectors in
 * call order, which lets tests check both how often and with what value they ran. Adding or
 * removing a decorator can move head, so calls start from head each time.
 */
#pragma once
// A document plug stand-in: owns a description chain over a shared
// InterfaceObject and answers the document state the rules read.
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/description/plug_description_decorator.h"
#include "qx_vst/engine/description/plug_description_iplug.h"

#include <vector>

namespace qx::test {

class FakePlug : public IPlug
{
public:
    explicit FakePlug(InterfaceObject* shared) : head(shared) {}
    // The shared description is not owned here, and the chain ends in it, so it has to outlive the
    // plug: declare it first in a test.
    ~FakePlug() override { head->ReleaseChain(this); }

    IPlugDescriptionDecorator* getDescription() const override { return head; }
    void AddDecorator(IPlugDescriptionDecorator* d) override { InsertIntoChain(head, d); }
    void RemoveDecorator(IPlugDescriptionDecorator* d) override { RemoveFromChain(head, d); }
    bool getLocalFlag() const override { return localFlag; }
    int32_t getWireCount() const override { return wires; }
    bool isWiredToDspModule() const override { return wiredToDsp; }
    bool isOwnerContainerOptionSet() const override { return containerOption; }
    int32_t getOwnerDspPlugNumber() const override { return 7; }
    std::wstring getEffectiveMetaData() override { return effectiveMetaData; }
    void OnDefaultChanged(bool notifyOwner) override { defaultChanges.push_back(notifyOwner); }
    void OnNameChanged(const std::wstring& n) override { names.push_back(n); }

    // Priorities from the head inward.
    std::vector<int32_t> chain() const
    {
        std::vector<int32_t> out;
        // The walk ends at the innermost element, whose getDecorated() gives null.
        for (auto* e = head; e; e = e->getDecorated())
            out.push_back(e->getPriority());
        return out;
    }

    IPlugDescriptionDecorator* head;
    bool localFlag = false;
    int32_t wires = 0;
    bool wiredToDsp = false;
    bool containerOption = false;
    std::wstring effectiveMetaData;
    std::vector<bool> defaultChanges;
    std::vector<std::wstring> names;
};

} // namespace qx::test
