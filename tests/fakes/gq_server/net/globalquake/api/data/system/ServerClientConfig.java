package net.globalquake.api.data.system;

import java.io.Serializable;

public class ServerClientConfig implements Serializable {
    private static final long serialVersionUID = 0L;
    public final boolean earthquakeData;
    public final boolean stationData;

    public ServerClientConfig(boolean earthquakeData, boolean stationData) {
        this.earthquakeData = earthquakeData;
        this.stationData = stationData;
    }
}
