#include "policy/Keyring.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>
#include <sodium.h>

#include <memory>

#include "policy/Names.h"

namespace keyring {

namespace {
const QString kKey = QString::fromLatin1(names::kUserName);

// Runs the job to its end, or until the keyring has taken too long: then the job is left to
// finish on its own (it deletes itself) and its answer is not waited for.
bool finished(QKeychain::Job* job) {
    job->setAutoDelete(false);
    job->setKey(kKey);
    // Only the keyring: the job's own plain-text store is this program's settings file, whose
    // password key the settings code keeps itself.
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(kAnswerWithinMs, &loop, &QEventLoop::quit);
    job->start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done) {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
    }
    return done;
}

QString tookTooLong() {
    return QStringLiteral("the keyring did not answer within %1 s").arg(kAnswerWithinMs / 1000);
}

struct Deleter {
    void operator()(QKeychain::Job* job) const {
        if (!job->autoDelete())
            delete job;
    }
};
template <typename Job> using Owned = std::unique_ptr<Job, Deleter>;
} // namespace

Lookup lookUp() {
    Lookup lookup;
    Owned<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(kService));
    if (!finished(job.get())) {
        lookup.why = tookTooLong();
        return lookup;
    }
    switch (job->error()) {
    case QKeychain::NoError: {
        QByteArray bytes = job->binaryData();
        lookup.password = bytes.toStdString();
        sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
        lookup.answered = true;
        break;
    }
    case QKeychain::EntryNotFound:
        lookup.answered = true;
        break;
    default:
        lookup.why = job->errorString();
        break;
    }
    return lookup;
}

bool forget(QString* why) {
    Owned<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(kService));
    if (!finished(job.get())) {
        if (why)
            *why = tookTooLong();
        return false;
    }
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        if (why)
            *why = job->errorString();
        return false;
    }
    return true;
}

bool store(const std::string& password, QString* why) {
    // Whatever the keyring holds for the account goes first: an entry made by another tool,
    // with attributes of its own, would otherwise stay beside the new one, and a later read
    // could find either.
    if (QString cleared; !forget(&cleared) && cleared == tookTooLong()) {
        if (why)
            *why = cleared;
        return false;
    }
    Owned<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(kService));
    QByteArray bytes = QByteArray::fromStdString(password);
    QString text = QString::fromUtf8(bytes);
    // Text where it is text, so that the desktop's password manager shows it as typed.
    if (text.toUtf8() == bytes)
        job->setTextData(text);
    else
        job->setBinaryData(bytes);
    sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    sodium_memzero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    if (!finished(job.get())) {
        if (why)
            *why = tookTooLong();
        return false;
    }
    if (job->error() != QKeychain::NoError) {
        if (why)
            *why = job->errorString();
        return false;
    }
    return true;
}

} // namespace keyring
