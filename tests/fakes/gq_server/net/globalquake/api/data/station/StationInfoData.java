package net.globalquake.api.data.station;

import java.io.Serializable;
import net.globalquake.utils.InputType;

public class StationInfoData implements Serializable {
    private static final long serialVersionUID = 0L;
    public final int index;
    public final float lat;
    public final float lon;
    public final String network;
    public final String station;
    public final String channel;
    public final String location;
    public final long time;
    public final float maxIntensity;
    public final boolean sensitivityCorrection;
    public final InputType sensorType;

    public StationInfoData(int index, float lat, float lon, String network, String station, String channel,
                           String location, long time, float maxIntensity, InputType sensorType) {
        this.index = index;
        this.lat = lat;
        this.lon = lon;
        this.network = network;
        this.station = station;
        this.channel = channel;
        this.location = location;
        this.time = time;
        this.maxIntensity = maxIntensity;
        this.sensitivityCorrection = true;
        this.sensorType = sensorType;
    }
}
