package net.globalquake.api.packets.station;

import java.io.Serializable;

public class StationsRequestPacket implements Serializable {
    private static final long serialVersionUID = 0L;
}
