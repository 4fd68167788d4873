package net.globalquake.api.packets.station;

import java.io.Serializable;
import java.util.List;
import java.util.UUID;
import net.globalquake.api.data.station.StationInfoData;

public class StationsInfoPacket implements Serializable {
    private static final long serialVersionUID = 0L;
    public final UUID stationsIndexing;
    public final List<StationInfoData> stationInfoDataList;

    public StationsInfoPacket(UUID stationsIndexing, List<StationInfoData> stationInfoDataList) {
        this.stationsIndexing = stationsIndexing;
        this.stationInfoDataList = stationInfoDataList;
    }
}
