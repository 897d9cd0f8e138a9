#ifndef REFCNT_H
#define REFCNT_H

#include <QImage>
#include <QtGlobal>

#include "assertions.h"

// Base of objects that share buffers: every holder points at one counter.
class RefCount {
public:
    int* count;

    RefCount() : count(new int(1)) { qDebug("RefCount::RefCount(): %p(%d)", (void*)this, 1); }
    RefCount(const RefCount& other) : count(other.count)
    {
        ++*count;
        qDebug("RefCount::RefCount(const RefCount&): %p(%d)", (void*)this, *count);
    }
    virtual ~RefCount() { qDebug("RefCount::~RefCount(): %p", (void*)this); }

    // Drops this holder's reference; true when it was the last one and the
    // caller must free the buffers.
    bool DESTROY()
    {
        qDebug("RefCount::DESTROY(): %p(%d)", (void*)this, *count);
        WARN_ASSERT(*count > 0, "refcnt.h", 25);
        if (--*count == 0) {
            delete count;
            count = nullptr;
            return true;
        }
        return false;
    }

    // Shares other's buffers; true when the old buffers lost their last holder.
    bool ASSIGN(const RefCount& other)
    {
        bool lost = DESTROY();
        count = other.count;
        ++*count;
        qDebug("RefCount::ASSIGN(const RefCount&): %p->%p(%d)", (void*)&other, (void*)this, *count);
        return lost;
    }

    enum AssignResult { SELF_ASSIGNED, SHARED, SHARED_OLD_LOST };

    AssignResult assign(const RefCount& other)
    {
        if (&other == this) {
            qDebug("RefCount::assign(const RefCount&): %p(%d): self-assignment", (void*)this, *count);
            return SELF_ASSIGNED;
        }
        return ASSIGN(other) ? SHARED_OLD_LOST : SHARED;
    }

    // Copy-on-write split of the counter; true when the caller must copy its
    // buffers because others still hold them.
    bool DETACH()
    {
        qDebug("RefCount::DETACH(): %p(%d)", (void*)this, *count);
        if (*count < 2)
            return false;
        --*count;
        count = new int(1);
        return true;
    }

    RefCount& operator=(const RefCount&) = delete;
};

enum { MONO = 0, COLOR = 1, HSI = 2 };

// One or three byte planes with a row-pointer table each; copies share them.
class Raster : public RefCount {
public:
    int c;
    int w;
    int h;
    uchar* planes[3];
    uchar** rowTables[3];

    explicit Raster(const QImage& image);
    Raster(int c, int w, int h);
    Raster(const Raster& other);
    ~Raster() override;
    Raster& operator=(const Raster& other);

    void alloc();
    void dealloc();
    void detach();
    QImage toQImage() const;
};

#endif
