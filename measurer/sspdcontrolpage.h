#ifndef SSPDCONTROLPAGE_H
#define SSPDCONTROLPAGE_H

#include <QObject>

class MeasurerSession;

// The SSPD Driver page: the readings twice a second, the bias current, the
// comparator level and the module's switches.
class SspdControlPage : public QObject
{
    Q_OBJECT
public:
    static constexpr int periodMs = 500;

    explicit SspdControlPage(MeasurerSession* session);

    // The refresh tick; it restarts the session's timer when done.
    void updateData();
    void setBiasCurrent(double microAmps);
    void setComparatorLevel(double volts);
    enum Switch
    {
        ShortSwitch,
        AmplifierSwitch,
        HfModeSwitch
    };
    void setSwitch(Switch which, bool on);
    // The comparator and its companion bits, read-modify-write of the status.
    void switchComparator(bool on);

private:
    void refresh(int generation);

    MeasurerSession* m_session;
};

#endif // SSPDCONTROLPAGE_H
