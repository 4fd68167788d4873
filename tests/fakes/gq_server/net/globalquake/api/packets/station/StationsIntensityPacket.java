package net.globalquake.api.packets.station;

import java.io.Serializable;
import java.util.List;
import java.util.UUID;
import net.globalquake.api.data.station.StationIntensityData;

public class StationsIntensityPacket implements Serializable {
    private static final long serialVersionUID = 0L;
    public final UUID stationsIndexing;
    public final long time;
    public final List<StationIntensityData> intensities;

    public StationsIntensityPacket(UUID stationsIndexing, long time, List<StationIntensityData> intensities) {
        this.stationsIndexing = stationsIndexing;
        this.time = time;
        this.intensities = intensities;
    }
}
