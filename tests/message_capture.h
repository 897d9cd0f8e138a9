#ifndef MESSAGE_CAPTURE_H
#define MESSAGE_CAPTURE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt message (debug and warning alike) sent while it lives, in
// order, instead of letting them reach the error stream.
class MessageCapture {
public:
    MessageCapture()
    {
        store().clear();
        previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    // The texts received since the last take (or since construction).
    QStringList take()
    {
        QStringList texts;
        for (const Entry& e : store())
            texts << e.text;
        store().clear();
        return texts;
    }

    // The warnings among them, leaving the debug lines in place.
    QStringList warnings() const
    {
        QStringList texts;
        for (const Entry& e : store())
            if (e.type == QtWarningMsg)
                texts << e.text;
        return texts;
    }

private:
    struct Entry {
        QtMsgType type;
        QString text;
    };
    static QList<Entry>& store()
    {
        static QList<Entry> entries;
        return entries;
    }
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        store().append(Entry{type, text});
    }

    QtMessageHandler previous;
};

#endif
