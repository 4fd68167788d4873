package net.globalquake.api.data.station;

import java.io.Serializable;

public class StationIntensityData implements Serializable {
    private static final long serialVersionUID = 0L;
    public final int index;
    public final float maxIntensity;
    public final double delayS;

    public StationIntensityData(int index, float maxIntensity, double delayS) {
        this.index = index;
        this.maxIntensity = maxIntensity;
        this.delayS = delayS;
    }
}
