import app from "./app";
import nav from "./nav";
import settings from "./settings";
import settingsPage from "./settingsPage";
import about from "./about";
import common from "./common";
import language from "./language";
import window from "./window";
import status from "./status";
import developer from "./developer";
import chinaStations from "./chinaStations";
import reactionTest from "./reactionTest";
import native from "./native";
import windowSize from "./windowSize";
import performance from "./performance";
import shell from "./shell";
import tsunami from "./tsunami";
import mapFeed from "./mapFeed";
import lightweight from "./lightweight";
import eewCard from "./eewCard";
import home from "./home";
import seismic from "./seismic";
import dmdata from "./dmdata";
import speech from "./speech";
import speechError from "./speechError";
import stationFeeds from "./stationFeeds";
import mapPage from "./mapPage";
import map from "./map";
import quakePage from "./quakePage";
import mapDetail from "./mapDetail";
import stationDetail from "./stationDetail";
import mapQuick from "./mapQuick";
import stationColors from "./stationColors";
import mapContext from "./mapContext";
import longPeriod from "./longPeriod";

import type { TextKey } from "../zh-CN";
import weatherSettings from "./weatherSettings";
import coordinatePicker from "./coordinatePicker";
import wind from "./wind";
import condition from "./condition";
import weather from "./weather";
import replay from "./replay";
import replayLibrary from "./replayLibrary";
import replayRecorder from "./replayRecorder";
import earthquakeReplay from "./earthquakeReplay";
import wenchuan from "./wenchuan";
import eewHistory from "./eewHistory";
import eewMap from "./eewMap";
import realtimePanel from "./realtimePanel";
import reactions from "./reactions";
import serviceError from "./serviceError";
import announcements from "./announcements";
import account from "./account";
import catalogue from "./catalogue";
import preview from "./preview";
import severity from "./severity";
import localService from "./localService";
import personalization from "./personalization";
import holiday from "./holiday";
import wallpaperError from "./wallpaperError";
import wallpaper from "./wallpaper";
import theme from "./theme";
import device from "./device";
import seedlink from "./seedlink";
import deviceOverview from "./deviceOverview";
import intelligenceAnswer from "./intelligenceAnswer";
import intelligenceSettings from "./intelligenceSettings";
import intelligence from "./intelligence";
import aiBriefing from "./aiBriefing";
import stationState from "./stationState";
import station from "./station";
import clock from "./clock";
import eewTest from "./eewTest";
import ocean from "./ocean";
import hazards from "./hazards";
import disasterSettings from "./disasterSettings";
import santa from "./santa";
import setup from "./setup";
import setupLocation from "./setupLocation";
import setupAccount from "./setupAccount";
import guide from "./guide";
import overviewLayout from "./overviewLayout";
import interfaceScale from "./interfaceScale";
import mapSettings from "./mapSettings";
import dmdataSettings from "./dmdataSettings";
import warningSettings from "./warningSettings";
import hypRuntime from "./hypRuntime";
import hypSetting from "./hypSetting";
import selfSensingReports from "./selfSensingReports";
import geology from "./geology";
import groundMotion from "./groundMotion";
import worldExplorer from "./worldExplorer";

// One table: every family of this language.
export default {
  ...app,
  ...nav,
  ...settings,
  ...settingsPage,
  ...about,
  ...common,
  ...language,
  ...window,
  ...status,
  ...developer,
  ...chinaStations,
  ...reactionTest,
  ...native,
  ...windowSize,
  ...performance,
  ...shell,
  ...tsunami,
  ...mapFeed,
  ...lightweight,
  ...eewCard,
  ...home,
  ...seismic,
  ...dmdata,
  ...speech,
  ...speechError,
  ...stationFeeds,
  ...mapPage,
  ...map,
  ...quakePage,
  ...mapDetail,
  ...stationDetail,
  ...mapQuick,
  ...stationColors,
  ...mapContext,
  ...longPeriod,
  ...weatherSettings,
  ...coordinatePicker,
  ...wind,
  ...condition,
  ...weather,
  ...replay,
  ...replayLibrary,
  ...replayRecorder,
  ...earthquakeReplay,
  ...wenchuan,
  ...eewHistory,
  ...eewMap,
  ...realtimePanel,
  ...reactions,
  ...serviceError,
  ...announcements,
  ...account,
  ...catalogue,
  ...preview,
  ...severity,
  ...localService,
  ...personalization,
  ...holiday,
  ...wallpaperError,
  ...wallpaper,
  ...theme,
  ...device,
  ...seedlink,
  ...deviceOverview,
  ...intelligenceAnswer,
  ...intelligenceSettings,
  ...intelligence,
  ...aiBriefing,
  ...stationState,
  ...station,
  ...clock,
  ...eewTest,
  ...ocean,
  ...hazards,
  ...disasterSettings,
  ...santa,
  ...setup,
  ...setupLocation,
  ...setupAccount,
  ...guide,
  ...overviewLayout,
  ...interfaceScale,
  ...mapSettings,
  ...dmdataSettings,
  ...warningSettings,
  ...hypRuntime,
  ...hypSetting,
  ...selfSensingReports,
  ...geology,
  ...groundMotion,
  ...worldExplorer,
} satisfies Readonly<Record<TextKey, string>>;
