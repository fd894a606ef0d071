#pragma once
// What a feedback delay's input half offers whoever builds the graph: it
// makes its output half and pairs with it. Only pure virtual functions, so
// the document layer can use it without linking the module library.
namespace qx {

class ug_base;

class FeedbackDelayInput
{
public:
    virtual ~FeedbackDelayInput() = default;
    // A new, unpaired output half of the matching class; plugs not yet made.
    virtual ug_base* CreateOutputHalf() const = 0;
    // Partners both ways, and every connection later made from this half's
    // outputs lands on the output half's plug of the same index. Both halves
    // must have their plugs. False (nothing changed) for a wrong partner.
    virtual bool PairWith(ug_base* outputHalf) = 0;
    virtual ug_base* getOutputHalf() const = 0;
};

} // namespace qx
